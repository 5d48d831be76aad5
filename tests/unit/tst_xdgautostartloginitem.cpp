/*
 * Tests the login item that starts a program when a desktop session begins, by way of a desktop
 * entry file in the autostart folder under $XDG_CONFIG_HOME. Each test builds a Rig, which points
 * XDG_CONFIG_HOME at a temporary folder, makes a stub executable and restores the variable
 * afterwards. The tests then write or damage the entry file by hand and compare what status(),
 * registerItem() and unregisterItem() report or leave on disk. Data-driven tests pair entry texts
 * or program names with the expected Status or Exec line, and validate() checks written entries
 * with desktop-file-validate. Two tests reach the item through LaunchAtLoginService and
 * SystemBackends::loginItem instead.
 */
#include "platform/LoginItemError.h"
#include "platform/SystemBackends.h"
#include "platform/linux/autostart/XdgAutostartLoginItem.h"

#include "services/app/LaunchAtLoginService.h"

#include "MemoryLogSink.h"
#include "MissingComponent.h"
#include "SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using quillora::test::sharedLogSink;
using Status = LoginItem::Status;

// Lets the Status enum be stored in QTest data columns and read back with QFETCH.
Q_DECLARE_METATYPE(quillora::LoginItem::Status)

namespace {
// The entry file is named after this id plus ".desktop", as entryPath() builds it.
const QString AppId = QStringLiteral("com.example.LoginItemTest");
// Mode 0700, used for the stub program and as the expected mode of folders that registering
// creates.
const auto UserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// A throwaway XDG_CONFIG_HOME (not created until a test needs it) and a program to start.
struct Rig {
    // Everything the rig makes lives under this folder, which is deleted when the Rig is
    // destroyed.
    QTemporaryDir root;
    // Not created here: registerCreatesPrivateFolders relies on the folder being absent at first.
    QString configHome = root.filePath(QStringLiteral("config"));
    QString autostart = configHome + QStringLiteral("/autostart");
    QString program;
    // Read in the member initialiser, before the constructor changes the variable, so it holds the
    // caller's value; a null value means the variable was unset, and the destructor then unsets it
    // rather than setting it empty.
    QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");

    explicit Rig(const QString &programName = QStringLiteral("quillora"))
    {
        // Set before any item is built, since tests expect the entry under configHome.
        qputenv("XDG_CONFIG_HOME", configHome.toLocal8Bit());
        program = makeProgram(programName);
    }
    ~Rig()
    {
        if (savedConfigHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }

    // An executable file of that name in a folder of its own (`folder` under the root).
    QString makeProgram(const QString &name, const QString &folder = QStringLiteral("bin")) const
    {
        const QString dir = root.filePath(folder);
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\nexit 0\n") < 0)
            qFatal("cannot write %s", qPrintable(path));
        file.setPermissions(UserOnly);
        return path;
    }

    // Tests call this anew for each step, so each check works on a fresh item rather than one
    // reused from an earlier call.
    XdgAutostartLoginItem item() const
    {
        return {XdgAutostartLoginItem::userAutostartDirectory(), AppId, "Quillora", program};
    }
    // For example <root>/config/autostart/com.example.LoginItemTest.desktop.
    QString entryPath() const { return autostart + QLatin1Char('/') + AppId + QStringLiteral(".desktop"); }

    void writeEntry(const QByteArray &text) const
    {
        // The folder is made with the default mode; only registering is checked for creating
        // private folders.
        QDir().mkpath(autostart);
        QFile file(entryPath());
        // A short write aborts the run, so no test goes on with a truncated entry.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write the entry");
    }
    // `text` with "@program" for this program's path, "@name" for its bare name, "@other"
    // for another install's program and "@link" for a link to this program.
    QByteArray entryFor(QByteArray text) const
    {
        // Each call makes a program of the same bare name under other/bin, e.g.
        // <root>/other/bin/quillora beside <root>/bin/quillora, so "@other" differs from this
        // program only by its folder.
        const QString other = makeProgram(QFileInfo(program).fileName(), QStringLiteral("other/bin"));
        const QString link = root.filePath(QStringLiteral("link-to-program"));
        QFile::link(program, link);
        return text.replace("@program", program.toUtf8())
            .replace("@name", QFileInfo(program).fileName().toUtf8())
            .replace("@other", other.toUtf8())
            .replace("@link", link.toUtf8());
    }
    QByteArray entry() const
    {
        QFile file(entryPath());
        // A missing or unreadable entry reads as empty, so comparisons against expected text fail
        // visibly.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString execLine() const
    {
        // Takes the first line beginning "Exec=" anywhere in the file, without trimming or
        // checking its group; it is only used on entries the item wrote.
        for (const QByteArray &line : entry().split('\n')) {
            if (line.startsWith("Exec="))
                return QString::fromUtf8(line.mid(5));
        }
        return {};
    }
};

// Checks the entry with desktop-file-validate: no error, no warning.
void validate(const QString &path)
{
    // Searches PATH; when the tool is absent the check is reported through
    // QUILLORA_MISSING_COMPONENT instead of being run.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty())
        QUILLORA_MISSING_COMPONENT("desktop-file-validate (package desktop-file-utils) is not installed");
    QProcess process;
    // Merged channels, so warnings printed to either stream are caught by the text search below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, {path});
    QVERIFY(process.waitForFinished(60000));
    const QString output = QString::fromUtf8(process.readAll());
    // Passing needs exit code 0 and neither "error" nor "warning" anywhere in the output; the
    // output is shown on failure.
    QVERIFY2(process.exitCode() == 0 && !output.contains(QLatin1String("error"))
                 && !output.contains(QLatin1String("warning")),
             qPrintable(output));
}
} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows for the slot of the same
// name without it.
class TestXdgAutostartLoginItem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusOfEntry_data()
    {
        QTest::addColumn<QByteArray>("entry"); // "@program" stands for the program's path
        QTest::addColumn<Status>("status");
        QTest::newRow("enabled") << QByteArray("[Desktop Entry]\nType=Application\nName=Q\nExec=@program\n")
                                 << Status::Enabled;
        // A comment before the group and spaces around "=" must still parse, and arguments after
        // the program do not matter.
        QTest::newRow("enabled, spaces around =")
            << QByteArray("# ours\n[Desktop Entry]\nType = Application\nExec  =  @program --hidden\n")
            << Status::Enabled;
        // An entry that exists but is switched off reads as RequiresApproval, not NotRegistered.
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=@program\nHidden=true\n")
                                << Status::RequiresApproval;
        QTest::newRow("switched off in GNOME")
            << QByteArray("[Desktop Entry]\nExec=@program\nX-GNOME-Autostart-enabled=false\n")
            << Status::RequiresApproval;
        // "0" counts as false just as "false" does.
        QTest::newRow("switched off, written as 0")
            << QByteArray("[Desktop Entry]\nExec=@program\nX-GNOME-Autostart-enabled=0\n") << Status::RequiresApproval;
        QTest::newRow("switched on explicitly")
            << QByteArray("[Desktop Entry]\nExec=@program\nHidden=false\nX-GNOME-Autostart-enabled=true\n")
            << Status::Enabled;
        // Only keys inside [Desktop Entry] count; Hidden in an action group has no effect.
        QTest::newRow("Hidden in another group")
            << QByteArray("[Desktop Entry]\nExec=@program\n[Desktop Action x]\nHidden=true\n") << Status::Enabled;
        // Being switched off is reported ahead of the missing program: RequiresApproval, not
        // NotFound.
        QTest::newRow("switched off and program gone")
            << QByteArray("[Desktop Entry]\nExec=/nonexistent/quillora\nHidden=true\n") << Status::RequiresApproval;
        QTest::newRow("program gone") << QByteArray("[Desktop Entry]\nExec=/nonexistent/quillora\n")
                                      << Status::NotFound;
        // A bare name is looked up on PATH, which statusOfEntry prepends with the program's
        // folder.
        QTest::newRow("this program on PATH") << QByteArray("[Desktop Entry]\nExec=@name --hidden\n")
                                              << Status::Enabled;
        // sh is found on PATH but is not this program, so the entry is not ours to report as
        // enabled.
        QTest::newRow("another program on PATH") << QByteArray("[Desktop Entry]\nExec=sh -c true\n")
                                                 << Status::NotFound;
        QTest::newRow("another install") << QByteArray("[Desktop Entry]\nExec=@other\n") << Status::NotFound;
        // A symlink that resolves to this program counts as this program.
        QTest::newRow("a link to this program") << QByteArray("[Desktop Entry]\nExec=@link\n") << Status::Enabled;
        QTest::newRow("program not on PATH")
            << QByteArray("[Desktop Entry]\nExec=quillora-no-such-program\n") << Status::NotFound;
        // A missing TryExec program makes the entry NotFound even though Exec names this program.
        QTest::newRow("TryExec gone") << QByteArray("[Desktop Entry]\nTryExec=/nonexistent/quillora\nExec=@program\n")
                                      << Status::NotFound;
        QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nType=Application\n") << Status::NotFound;
        QTest::newRow("Exec outside the group") << QByteArray("[Other]\nExec=@program\n") << Status::NotFound;
        // An Exec value that cannot be split into words gives NotFound.
        QTest::newRow("unterminated quote") << QByteArray("[Desktop Entry]\nExec=\"@program\n") << Status::NotFound;
        QTest::newRow("quoted program") << QByteArray("[Desktop Entry]\nExec=\"@program\" --flag\n") << Status::Enabled;
    }
    void statusOfEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(Status, status);
        Rig rig;
        // The program's folder first on PATH, as an install's bin folder is.
        const QByteArray path = qgetenv("PATH");
        // The guard restores PATH even when a QCOMPARE returns from the test early.
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
        // E.g. "<root>/bin:/usr/bin" when PATH was "/usr/bin".
        qputenv("PATH", QFileInfo(rig.program).path().toLocal8Bit() + ':' + path);
        // With no entry written yet, the status must be NotRegistered.
        QCOMPARE(rig.item().status(), Status::NotRegistered);
        rig.writeEntry(rig.entryFor(entry));
        QCOMPARE(rig.item().status(), status);
    }

    // A program file that is not executable cannot be started.
    void programNotExecutable()
    {
        Rig rig;
        // Mode 0600: the file exists but has no execute bit.
        QFile::setPermissions(rig.program, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Registering does not throw here; only the status afterwards shows the program cannot be
        // started.
        rig.item().registerItem();
        QCOMPARE(rig.item().status(), Status::NotFound);
    }

    // Something at the entry's path that cannot be read as a file: registered, but nothing
    // the session can start. Replacing it is refused; a link is removed on request, a folder
    // is not (it is no entry of ours).
    void unreadableEntry_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("a folder") << false;
        QTest::newRow("a dangling link") << true;
    }
    void unreadableEntry()
    {
        QFETCH(bool, dangling);
        Rig rig;
        QDir().mkpath(rig.autostart);
        if (dangling)
            QVERIFY(QFile::link(rig.root.filePath(QStringLiteral("missing")), rig.entryPath()));
        else
            QVERIFY(QDir().mkdir(rig.entryPath()));
        QCOMPARE(rig.item().status(), Status::NotFound);
        // The refused register must leave the obstacle as it was, which the next two checks
        // confirm.
        QVERIFY_THROWS_EXCEPTION(LoginItemError, rig.item().registerItem());
        QVERIFY(QFileInfo(rig.entryPath()).isSymLink() == dangling);
        QVERIFY(QFileInfo(rig.entryPath()).isDir() == !dangling);
        if (dangling) {
            // A dangling link is removed without error, after which nothing is registered.
            rig.item().unregisterItem();
            QCOMPARE(rig.item().status(), Status::NotRegistered);
        } else {
            // A folder at the entry path is refused on unregister too.
            QVERIFY_THROWS_EXCEPTION(LoginItemError, rig.item().unregisterItem());
        }
    }

    // The Exec line starts exactly the program, however odd its name, and the entry is valid.
    void registerRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("exec"); // "@dir" stands for the program's folder; empty: not checked
        QTest::newRow("plain") << "quillora"
                               << "@dir/quillora";
        QTest::newRow("space") << "My Quillora"
                               << "\"@dir/My Quillora\"";
        // The name a\b is quoted and its backslash escaped once for Exec quoting and once more for
        // the desktop-entry string level, giving a\\\\b in the file.
        QTest::newRow("backslash") << "a\\b"
                                   << "\"@dir/a\\\\\\\\b\"";
        QTest::newRow("dollar and backtick") << "a$b`c"
                                             << "\"@dir/a\\\\$b\\\\`c\"";
        QTest::newRow("double quote") << "a\"b"
                                      << "\"@dir/a\\\\\"b\"";
        QTest::newRow("single quote and parentheses") << "it's (1)"
                                                      << "\"@dir/it's (1)\"";
        // A percent sign is doubled so it is not read as a field code; without a space or special
        // character no quotes are needed.
        QTest::newRow("percent") << "100%"
                                 << "@dir/100%%";
        QTest::newRow("percent and space") << "50 %"
                                           << "\"@dir/50 %%\"";
        // The tab is written as the string escape \t inside quotes.
        QTest::newRow("tab") << "a\tb"
                             << "\"@dir/a\\tb\"";
        QTest::newRow("non-ASCII") << QStringLiteral("Quillöra ✓") << QStringLiteral("\"@dir/Quillöra ✓\"");
    }
    void registerRoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QString, exec);
        // The stub program is created under this name, so odd characters reach the file system
        // too.
        Rig rig(name);
        XdgAutostartLoginItem item = rig.item();
        item.registerItem();
        QCOMPARE(rig.execLine(), exec.replace(QLatin1String("@dir"), QFileInfo(rig.program).path()));
        // programOfExec must decode the written line back to the exact program path.
        QCOMPARE(XdgAutostartLoginItem::programOfExec(rig.execLine()), rig.program);
        QCOMPARE(item.status(), Status::Enabled);
        validate(rig.entryPath());
    }

    void registerCreatesPrivateFolders()
    {
        Rig rig;
        // The config folder must not exist yet, so registering has to create it.
        QVERIFY(!QFileInfo::exists(rig.configHome));
        rig.item().registerItem();
        // The mask 0x7077 keeps owner, group and other bits and drops Qt's per-user bits; a folder
        // created 0700 gives 0x7000 in owner bits plus 0x0700 user bits, which masks to UserOnly.
        QCOMPARE(QFileInfo(rig.configHome).permissions() & 0x7077, UserOnly);
        QCOMPARE(QFileInfo(rig.autostart).permissions() & 0x7077, UserOnly);
        QCOMPARE(rig.item().status(), Status::Enabled);
    }

    // A folder that is already there is the user's: its mode stays.
    void registerKeepsExistingFolderMode()
    {
        Rig rig;
        QVERIFY(QDir().mkpath(rig.autostart));
        // Mode 0755, set before registering so a change would show.
        const auto open = UserOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(rig.autostart, open));
        rig.item().registerItem();
        QCOMPARE(QFileInfo(rig.autostart).permissions() & 0x7077, open);
    }

    void registerReplacesSwitchedOffOrStaleEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=@program\nHidden=true\n");
        QTest::newRow("GNOME switch off")
            << QByteArray("[Desktop Entry]\nExec=@program\nX-GNOME-Autostart-enabled=false\n");
        QTest::newRow("program gone") << QByteArray("[Desktop Entry]\nExec=/nonexistent/quillora\n");
        QTest::newRow("another install") << QByteArray("[Desktop Entry]\nExec=@other\n");
    }
    void registerReplacesSwitchedOffOrStaleEntry()
    {
        QFETCH(QByteArray, entry);
        Rig rig;
        rig.writeEntry(rig.entryFor(entry));
        // Each row starts from an entry that is switched off or names another program.
        QVERIFY(rig.item().status() != Status::Enabled);
        rig.item().registerItem();
        QCOMPARE(rig.item().status(), Status::Enabled);
        QCOMPARE(XdgAutostartLoginItem::programOfExec(rig.execLine()), rig.program);
        // The whole folder holds the entry alone: the write left no temporary file behind.
        QCOMPARE(QDir(rig.autostart).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{AppId + ".desktop"});
    }

    // A full disk: registering fails and says why, and the entry there keeps what it held.
    void registerOnFullDiskKeepsTheEntry()
    {
        Rig rig;
        // A 64 KiB file system mounted over the autostart folder, so writes can be made to fail
        // for lack of space.
        quillora::test::SmallFileSystem small(rig.autostart, 64 * 1024);
        // Mounting may be impossible in the test environment; the reason is reported through
        // QUILLORA_MISSING_COMPONENT.
        if (!small.isMounted())
            QUILLORA_MISSING_COMPONENT(small.why());
        // An entry naming another install, so registering must rewrite it and that write is what
        // fails.
        const QByteArray stale = rig.entryFor("[Desktop Entry]\nType=Application\nName=Q\nExec=@other\n");
        rig.writeEntry(stale);
        QVERIFY(small.fill());
        try {
            rig.item().registerItem();
            QFAIL("registered on a full disk");
        } catch (const LoginItemError &error) {
            // The message names the entry path in curly quotes and ends with the system's text for
            // the error.
            QCOMPARE(error.errorDescription(), QStringLiteral("The autostart entry \u201c%1\u201d could not be written: "
                                                              "No space left on device")
                                                   .arg(rig.entryPath()));
        }
        // The failed write must not truncate or replace the old entry.
        QCOMPARE(rig.entry(), stale);
        QCOMPARE(rig.item().status(), Status::NotFound);
        // Only the filler and the old entry remain; no temporary file is left behind.
        QCOMPARE(QDir(rig.autostart).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{QStringLiteral(".filler"), AppId + ".desktop"}));

        // Once space is freed, the same register call succeeds.
        QVERIFY(small.empty());
        rig.item().registerItem();
        QCOMPARE(rig.item().status(), Status::Enabled);
    }

    void unregister()
    {
        Rig rig;
        // Unregistering with no entry must not throw.
        rig.item().unregisterItem(); // nothing to do
        rig.item().registerItem();
        rig.item().unregisterItem();
        QVERIFY(!QFileInfo::exists(rig.entryPath()));
        QCOMPARE(rig.item().status(), Status::NotRegistered);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("says");
        // A regular file where the autostart folder should be makes the folder impossible to
        // create.
        QTest::newRow("autostart is a file") << "autostart file" << true << "could not be created";
        // A program path containing "=" is refused before anything is written.
        QTest::newRow("program path with =") << "program =" << true << "cannot be started";
        QTest::newRow("relative program path") << "program relative" << true << "cannot be started";
        // A non-empty folder at the entry path cannot be removed by unregistering.
        QTest::newRow("entry is a folder with content") << "entry folder" << false << "could not be removed";
    }
    void refusals()
    {
        QFETCH(QString, setup);
        QFETCH(bool, registering);
        QFETCH(QString, says);
        Rig rig;
        XdgAutostartLoginItem item = rig.item();
        if (setup == QLatin1String("autostart file")) {
            QVERIFY(QDir().mkpath(rig.configHome));
            // Opening for writing creates an empty file at the autostart path.
            QFile file(rig.autostart);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (setup == QLatin1String("program =")) {
            item = XdgAutostartLoginItem(rig.autostart, AppId, "Quillora", rig.makeProgram(QStringLiteral("a=b")));
        } else if (setup == QLatin1String("program relative")) {
            item = XdgAutostartLoginItem(rig.autostart, AppId, "Quillora", QStringLiteral("bin/quillora"));
        } else {
            QVERIFY(QDir().mkpath(rig.entryPath() + QStringLiteral("/inside")));
        }
        try {
            registering ? item.registerItem() : item.unregisterItem();
            QFAIL("no refusal");
        } catch (const LoginItemError &error) {
            QVERIFY2(error.errorDescription().contains(says), qPrintable(error.errorDescription()));
        }
        // After a refused register no regular file may stand at the entry path.
        if (registering)
            QVERIFY(!QFileInfo(rig.entryPath()).isFile());
    }

    // The switch over another install's entry: it reads as off, and turning it on makes the
    // entry start this program.
    void enablingOverAnotherInstall()
    {
        Rig rig;
        rig.writeEntry(rig.entryFor("[Desktop Entry]\nType=Application\nExec=@other\n"));
        // The service builds its items through this factory, so it works on the rig's entry.
        LaunchAtLoginService service([&rig] { return std::make_unique<XdgAutostartLoginItem>(rig.item()); });
        QVERIFY(!service.isEnabled());
        // Cleared so only messages logged by setEnabled are compared below.
        sharedLogSink().clear();
        QVERIFY(service.setEnabled(true));
        // Exactly one message is expected, the success line.
        QCOMPARE(sharedLogSink().messages(), QStringList{QStringLiteral("✅ Launch at login enabled successfully")});
        QCOMPARE(XdgAutostartLoginItem::programOfExec(rig.execLine()), rig.program);
        QVERIFY(service.isEnabled());
    }

    // The desktop's own item: named by the app id in $XDG_CONFIG_HOME/autostart, starting
    // this very program.
    void systemBackend()
    {
        Rig rig;
        // The system's item is expected to write under the Rig's XDG_CONFIG_HOME, at the same path
        // entryPath() gives.
        const std::unique_ptr<LoginItem> item = SystemBackends::loginItem(AppId);
        QCOMPARE(item->status(), Status::NotRegistered);
        item->registerItem();
        QVERIFY(QFileInfo(rig.entryPath()).isFile());
        // The entry must start the running test binary itself.
        QCOMPARE(XdgAutostartLoginItem::programOfExec(rig.execLine()), QCoreApplication::applicationFilePath());
        QCOMPARE(item->status(), Status::Enabled);
        validate(rig.entryPath());
        item->unregisterItem();
        QCOMPARE(item->status(), Status::NotRegistered);
    }
};

// Runs the tests with a QCoreApplication; no GUI is needed.
QTEST_GUILESS_MAIN(TestXdgAutostartLoginItem)
#include "tst_xdgautostartloginitem.moc"
