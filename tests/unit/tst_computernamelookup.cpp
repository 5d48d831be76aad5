/*
 * Checks how ComputerNameLookup finds a display name: prettyHostnameIn parses machine-info bytes,
 * and name() takes a non-empty PRETTY_HOSTNAME from the file, or else the host name QSysInfo
 * reports. Fallback cases write a real file into the shared temporary directory and build the
 * lookup over a connection that was never made. One case uses the session bus, which refuses the
 * hostname service's name, so the answer still comes from the file.
 */
#include "platform/linux/hostname/ComputerNameLookup.h"

#include "MissingComponent.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

// Registered so data columns and QFETCH can carry an optional name.
Q_DECLARE_METATYPE(std::optional<QString>)

using namespace quillora;

class TestComputerNameLookup : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;

    // Overwrites machine-info in the shared directory (Truncate drops the previous case's text)
    // and returns its path; a failed open or a short write stops the run with qFatal, so no case
    // reads a half-written file.
    QString machineInfo(const QByteArray &contents)
    {
        const QString path = m_files.filePath(QStringLiteral("machine-info"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A connection that was never made: as on a system without a system bus.
    static QDBusConnection noBus() { return QDBusConnection(QStringLiteral("quillora-no-such-connection")); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_files.isValid()); }

    void machineInfoFile_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<std::optional<QString>>("pretty");
        QTest::newRow("double quotes") << QByteArray("PRETTY_HOSTNAME=\"Lena's ThinkPad\"\nICON_NAME=computer-laptop\n")
                                       << std::optional<QString>(QStringLiteral("Lena's ThinkPad"));
        // Inside double quotes a backslash takes the next character literally, so backslash-quote
        // gives a quote and two backslashes give one.
        QTest::newRow("escapes inside double quotes") << QByteArray("PRETTY_HOSTNAME=\"The \\\"Big\\\" One \\\\ 2\"")
                                                      << std::optional<QString>(QStringLiteral("The \"Big\" One \\ 2"));
        QTest::newRow("single quotes are literal") << QByteArray("PRETTY_HOSTNAME='Kim\\s PC'")
                                                   << std::optional<QString>(QStringLiteral("Kim\\s PC"));
        // Unquoted, a backslash-space keeps the space and trailing blanks are dropped.
        QTest::newRow("unquoted") << QByteArray("PRETTY_HOSTNAME=Desk\\ PC  \n") << std::optional<QString>(QStringLiteral("Desk PC"));
        QTest::newRow("UTF-8") << QStringLiteral("PRETTY_HOSTNAME=\"Jürgens Büro ☕\"").toUtf8()
                               << std::optional<QString>(QStringLiteral("Jürgens Büro ☕"));
        // Lines starting with # or ; are skipped, blanks around the key and the = are ignored, and
        // a CRLF ending leaves no carriage return in the value.
        QTest::newRow("comments and spaces") << QByteArray("# PRETTY_HOSTNAME=\"old\"\n; x\n  PRETTY_HOSTNAME = \"new\"\r\n")
                                             << std::optional<QString>(QStringLiteral("new"));
        QTest::newRow("the last one wins") << QByteArray("PRETTY_HOSTNAME=one\nPRETTY_HOSTNAME=two\n")
                                           << std::optional<QString>(QStringLiteral("two"));
        // The key present with nothing after it gives an engaged optional holding an empty string,
        // unlike the rows below where the key is absent.
        QTest::newRow("empty value") << QByteArray("PRETTY_HOSTNAME=\n") << std::optional<QString>(QString());
        QTest::newRow("other keys only") << QByteArray("ICON_NAME=computer\nCHASSIS=laptop\n") << std::optional<QString>();
        // The key must match whole: PRETTY_HOSTNAME_X is another key.
        QTest::newRow("a longer key") << QByteArray("PRETTY_HOSTNAME_X=no\n") << std::optional<QString>();
        QTest::newRow("empty file") << QByteArray() << std::optional<QString>();
    }
    void machineInfoFile()
    {
        QFETCH(QByteArray, contents);
        QFETCH(std::optional<QString>, pretty);
        QCOMPARE(ComputerNameLookup::prettyHostnameIn(contents), pretty);
    }

    void fallsBackInOrder_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("name");
        QTest::newRow("pretty name in the file") << QByteArray("PRETTY_HOSTNAME=\"Lena's ThinkPad\"\n")
                                                 << QStringLiteral("Lena's ThinkPad");
        // An empty pretty name counts as none, so the QSysInfo host name is expected.
        QTest::newRow("empty pretty name") << QByteArray("PRETTY_HOSTNAME=\"\"\n") << QSysInfo::machineHostName();
        QTest::newRow("no file") << QByteArray("<no file>") << QSysInfo::machineHostName();
    }
    void fallsBackInOrder()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, name);
        // The "<no file>" marker selects a path in the directory that no case writes.
        const QString path = contents == "<no file>" ? m_files.filePath(QStringLiteral("absent")) : machineInfo(contents);
        QCOMPARE(ComputerNameLookup(noBus(), path).name(), name);
    }

    // A bus without hostnamed (the test session bus) answers at once, and the file serves.
    void busWithoutTheService()
    {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            QUILLORA_MISSING_COMPONENT("no session bus");
        // The bus refuses the name outright rather than leaving the call to time out, so this
        // is the refused path, not the slow one.
        QDBusMessage probe = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.hostname1"),
                                                            QStringLiteral("/org/freedesktop/hostname1"),
                                                            QStringLiteral("org.freedesktop.DBus.Peer"),
                                                            QStringLiteral("Ping"));
        // Blocks for up to 30000 ms; the reply converted to QDBusError must be ServiceUnknown,
        // otherwise this case would not be testing the refused path.
        const QDBusError refusal = bus.call(probe, QDBus::Block, 30000);
        QCOMPARE(refusal.type(), QDBusError::ServiceUnknown);

        const ComputerNameLookup lookup(bus, machineInfo("PRETTY_HOSTNAME=\"From the file\"\n"));
        // The refused service gives an empty optional, and name() then reads the file.
        QCOMPARE(lookup.prettyHostnameFromService(), std::optional<QString>());
        QCOMPARE(lookup.name(), QStringLiteral("From the file"));
    }
};

QTEST_GUILESS_MAIN(TestComputerNameLookup)
#include "tst_computernamelookup.moc"
