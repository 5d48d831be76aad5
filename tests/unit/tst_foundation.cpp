/*
 * Covers the foundation layer: the JSON settings store, file replacement, truncation by
 * user-visible character, the notification center, cancellable sleeps, shared async results and
 * error text. Many settings tests check persistence through a separate probe process that gets
 * QDataStream data on stdin and answers on stdout, so only what reached the file counts. Under
 * root the probe runs through setpriv without capabilities, so file modes still apply to it.
 * WarningCollector captures the store's warnings for one test, and Umask fixes the creation mask,
 * so the private modes the tests expect must come from the store itself.
 */
#include "foundation/Async.h"
#include "foundation/FileReplacement.h"
#include "foundation/NotificationCenter.h"
#include "foundation/QuilloraError.h"
#include "foundation/TextTruncation.h"
#include "foundation/UserDefaults.h"

#include "MissingComponent.h"
#include "SmallFileSystem.h"
#include "TaskOutcome.h"
#include "TestFiles.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

using namespace quillora;
using namespace std::chrono_literals;

// Runs a task to completion on the test's event loop.
template<typename T>
static T runTask(QCoro::Task<T> task)
{
    // Blocks until the task finishes, running the event loop meanwhile, and returns its value or
    // rethrows its exception.
    return QCoro::waitFor(std::move(task));
}

// The settings file's mode bits, or -1 when it cannot be examined.
static int modeOf(const QString &path)
{
    struct stat info {};
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type,
    // so a private regular file reads as 0600 rather than 0100600.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

static QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which then fails the caller's comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

static QJsonObject jsonObjectOf(const QString &path)
{
    // Text that is not JSON, or is not an object, gives an empty object.
    return QJsonDocument::fromJson(contentsOf(path)).object();
}

// Runs the settings probe on `path` in a fresh process. `unprivileged`: without the powers
// that let root read any file, so file modes apply even when the suite runs as root.
static void startProbe(QProcess &probe, QStringList arguments, bool unprivileged)
{
    QString program = QStringLiteral(USERDEFAULTS_PROBE);
    // Only root needs the wrapper; any other user is already bound by file modes.
    if (unprivileged && ::geteuid() == 0) {
        arguments.prepend(program);
        // setpriv drops the inheritable capabilities and the bounding set, then runs the probe
        // with its own arguments.
        arguments = QStringList{QStringLiteral("--inh-caps=-all"), QStringLiteral("--bounding-set=-all")} + arguments;
        program = QStringLiteral("setpriv");
    }
    // The probe's stderr goes to the test output; stdout stays captured for its answer.
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(program, arguments);
}

static QByteArray runProbe(const char *command, const QString &path, const QByteArray &input, bool unprivileged = false)
{
    QProcess probe;
    startProbe(probe, {QString::fromLatin1(command), path}, unprivileged);
    // stdin carries the serialized input; closing it lets the probe read to the end.
    probe.write(input);
    probe.closeWriteChannel();
    // A minute at most; a hung probe is killed and reaped, and the exit check below then stops the
    // run.
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished();
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        qFatal("settings probe %s failed on %s", command, qPrintable(path));
    return probe.readAllStandardOutput();
}

static void writeInOtherProcess(const QString &path, const QVariantMap &values, bool unprivileged = false)
{
    QByteArray input;
    QDataStream out(&input, QIODevice::WriteOnly);
    // The values travel as one serialized QVariantMap.
    out << values;
    runProbe("write", path, input, unprivileged);
}

static QVariantMap readInOtherProcess(const QString &path, const QStringList &keys)
{
    QByteArray input;
    QDataStream out(&input, QIODevice::WriteOnly);
    out << keys;
    const QByteArray output = runProbe("read", path, input);
    QVariantMap values;
    QDataStream in(output);
    in >> values;
    // A short or malformed answer leaves the stream in an error state, which stops the run.
    if (in.status() != QDataStream::Ok)
        qFatal("settings probe gave no values for %s", qPrintable(path));
    return values;
}

// Equal in type and value; NaN equals NaN and the sign of a zero counts.
static bool sameValue(const QVariant &a, const QVariant &b)
{
    // Types must match first, so a value that comes back as another type counts as a change even
    // when the numbers agree.
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::Double) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        // NaN matches NaN; 0.0 and -0.0 compare equal with == but differ in sign bit, so they do
        // not match.
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        // Lists compare element by element with this same rule.
        return x.size() == y.size() && std::equal(x.cbegin(), x.cend(), y.cbegin(), sameValue);
    }
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        // QVariantMap iterates in key order, so once the key lists are equal the values pair up by
        // key.
        return x.keys() == y.keys() && std::equal(x.cbegin(), x.cend(), y.cbegin(), sameValue);
    }
    return a == b;
}

static QString describe(const QVariant &value)
{
    QString text;
    // QDebug output shows type and value for the failure message.
    QDebug(&text) << value;
    return text;
}

// Collects the settings store's warnings for one test.
class WarningCollector final {
public:
    WarningCollector()
    {
        // Captures every warning for the collector's lifetime; the destructor installs an empty
        // handler in its place.
        UserDefaults::setWarningHandler([this](const QString &message) { m_messages << message; });
    }
    ~WarningCollector() { UserDefaults::setWarningHandler({}); }
    const QStringList &messages() const { return m_messages; }

private:
    QStringList m_messages;
};

// Sets the process umask for one test: the usual 022 makes new files world-readable.
class Umask final {
public:
    // umask returns the mask it replaces, which the destructor puts back.
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

class TestFoundation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void userDefaultsKeepTypesAcrossRestart_data();
    void userDefaultsKeepTypesAcrossRestart();
    void userDefaultsReadEarlierPlainValues_data();
    void userDefaultsReadEarlierPlainValues();
    void userDefaultsWriteReachesFileAtOnce();
    void userDefaultsBatchWritesOnceAtItsEnd();
    void userDefaultsTypedReaders();
    void userDefaultsKeepUnparseableFileAside_data();
    void userDefaultsKeepUnparseableFileAside();
    void userDefaultsNeverWriteFileTheyCannotRead();
    void userDefaultsFileIsPrivate();
    void userDefaultsReportWritesThatFail_data();
    void userDefaultsReportWritesThatFail();
    void userDefaultsNeverBlockOnNonRegularFile_data();
    void userDefaultsNeverBlockOnNonRegularFile();
    void userDefaultsKeepEveryValueWhenFileBreaksWhileOpen_data();
    void userDefaultsKeepEveryValueWhenFileBreaksWhileOpen();
    void userDefaultsWarnOnceAboutUnreadableFile();
    void userDefaultsFullDiskNeverReplacesFile();
    void fileReplacementOnFullDisk();
    void fileReplacementFollowsLinks();
    void userDefaultsBackgroundWritesReachFileOnFlush();
    void truncation_data();
    void truncation();
    void notificationsAreSynchronousAndWeak();
    void notificationHandlerMayRemoveObservers();
    void notificationFromWorkerThreadRunsOnMainThread();
    void sleepRunsFullTimeOrEndsOnCancel();
    void sharedResultReachesEveryWaiter();
    void sharedResultErrorReachesEveryWaiter();
    void sharedResultWaiterLeavesWithoutCancellingOthers();
    void errorKeepsItsTextThroughLayers();
};

void TestFoundation::userDefaultsKeepTypesAcrossRestart_data()
{
    QTest::addColumn<QVariant>("value");
    // Plain in the file, so a hand edit of such a value keeps working.
    QTest::addColumn<bool>("plain");

    QTest::newRow("bool") << QVariant(true) << true;
    QTest::newRow("text that reads like a bool") << QVariant(QStringLiteral("true")) << true;
    QTest::newRow("unicode text") << QVariant(QStringLiteral("grüße ✓ 北京 👨‍👩‍👧")) << true;
    QTest::newRow("empty text") << QVariant(QString()) << true;
    QTest::newRow("text like a tag") << QVariant(QStringLiteral("@bytes")) << true;
    // An unpaired surrogate has no valid UTF-8 form, so it must come back through a tag.
    QTest::newRow("unpaired surrogate") << QVariant(QString(QChar(0xD800))) << false;
    QTest::newRow("int") << QVariant(42) << true;
    QTest::newRow("int min") << QVariant(std::numeric_limits<int>::min()) << true;
    // A plain 42 reads back as int, as the earlier-values test shows, so a qlonglong must be
    // tagged to keep its type.
    QTest::newRow("small qlonglong") << QVariant(qlonglong(42)) << false;
    QTest::newRow("qlonglong max") << QVariant(std::numeric_limits<qlonglong>::max()) << false;
    QTest::newRow("fractional double") << QVariant(0.1) << true;
    // Likewise 2.0 stored plain would read back as a whole number; NaN and the infinities have no
    // JSON form at all.
    QTest::newRow("whole double") << QVariant(2.0) << false;
    QTest::newRow("negative zero") << QVariant(-0.0) << false;
    QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN()) << false;
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity()) << false;
    QTest::newRow("minus infinity") << QVariant(-std::numeric_limits<double>::infinity()) << false;
    QTest::newRow("huge double") << QVariant(1e300) << false;
    // denorm_min is fractional, so it stays plain.
    QTest::newRow("tiny double") << QVariant(std::numeric_limits<double>::denorm_min()) << true;
    QTest::newRow("binary data") << QVariant(QByteArray("\x00\xff\xfe\x80 [{\"id\":1}]", 13)) << false;
    QTest::newRow("empty binary data") << QVariant(QByteArray()) << false;
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QString(), QStringLiteral("ü")}) << false;
    QTest::newRow("empty string list") << QVariant(QStringList()) << false;
    QTest::newRow("date and time")
        << QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 123), Qt::LocalTime)) << false;
    QTest::newRow("invalid date and time") << QVariant(QDateTime()) << false;
    // An invalid QVariant is stored as JSON null.
    QTest::newRow("no value") << QVariant() << true;
    QTest::newRow("unsigned int") << QVariant(42u) << false;
    // The list itself is an untagged array, even though its byte-array member inside is tagged.
    QTest::newRow("list of mixed values")
        << QVariant(QVariantList{1, QStringLiteral("x"), QByteArray("\xff"), QVariantList{false}}) << true;
    // A map whose only key starts with @ would read back as a tag, so it must be wrapped.
    QTest::newRow("map that looks like a tag")
        << QVariant(QVariantMap{{QStringLiteral("@bytes"), QStringLiteral("not base64!")}}) << false;
    // Two members, so the outer object is not a tag; the members inside may be.
    QTest::newRow("map of typed values")
        << QVariant(QVariantMap{{QStringLiteral("when"), QDateTime::fromSecsSinceEpoch(1, Qt::UTC)},
                                {QStringLiteral("count"), qlonglong(3)}})
        << true;
}

void TestFoundation::userDefaultsKeepTypesAcrossRestart()
{
    QFETCH(QVariant, value);
    QFETCH(bool, plain);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillora/settings.json"));
    {
        UserDefaults defaults(path);
        // "gone" is written and removed before the object ends, so the file must not keep it.
        defaults.setValue(QStringLiteral("value"), value);
        defaults.setValue(QStringLiteral("gone"), 1);
        defaults.remove(QStringLiteral("gone"));
    }
    // Another process: only the file can tell it the type.
    const QVariantMap reloaded = readInOtherProcess(path, {QStringLiteral("value"), QStringLiteral("gone")});
    QVERIFY(reloaded.contains(QStringLiteral("value")));
    QVERIFY(!reloaded.contains(QStringLiteral("gone")));
    QVERIFY2(sameValue(reloaded.value(QStringLiteral("value")), value),
             qPrintable(describe(reloaded.value(QStringLiteral("value"))) + QStringLiteral(" != ") + describe(value)));

    // Tagged: an object whose one member is named "@...".
    const QJsonValue stored = jsonObjectOf(path).value(QStringLiteral("value"));
    // A value counts as tagged when it is an object of exactly one member whose key starts with @;
    // tagged must differ from plain.
    const bool tagged = stored.isObject() && stored.toObject().size() == 1
                        && stored.toObject().begin().key().startsWith(QLatin1Char('@'));
    QVERIFY2(tagged != plain, qPrintable(QString::fromUtf8(contentsOf(path))));
}

void TestFoundation::userDefaultsReadEarlierPlainValues_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("bool") << QByteArray("true") << QVariant(true);
    QTest::newRow("key sym") << QByteArray("\"Super_L\"") << QVariant(QStringLiteral("Super_L"));
    QTest::newRow("whole number") << QByteArray("42") << QVariant(42);
    // Beyond int's range a whole number reads as qlonglong, while 42 stays int.
    QTest::newRow("whole number beyond int") << QByteArray("5000000000") << QVariant(qlonglong(5000000000));
    QTest::newRow("fraction") << QByteArray("0.25") << QVariant(0.25);
    QTest::newRow("null") << QByteArray("null") << QVariant();
    QTest::newRow("array") << QByteArray(R"([1, "a", 0.5])") << QVariant(QVariantList{1, QStringLiteral("a"), 0.5});
    QTest::newRow("object") << QByteArray(R"({"a": "b"})") << QVariant(QVariantMap{{QStringLiteral("a"), QStringLiteral("b")}});
    // An object with an unknown @ key, or a known tag with the wrong kind of member, stays an
    // ordinary map.
    QTest::newRow("unknown tag stays an object")
        << QByteArray(R"({"@colour": "red"})") << QVariant(QVariantMap{{QStringLiteral("@colour"), QStringLiteral("red")}});
    QTest::newRow("broken tag stays an object")
        << QByteArray(R"({"@bytes": 5})") << QVariant(QVariantMap{{QStringLiteral("@bytes"), 5}});
}

void TestFoundation::userDefaultsReadEarlierPlainValues()
{
    QFETCH(QByteArray, json);
    QFETCH(QVariant, expected);
    QTemporaryDir dir;
    // Wraps the row's JSON as the value of one member.
    test::writeTestFile(dir, QStringLiteral("settings.json"), "{\"value\": " + json + "}\n");
    UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
    QVERIFY(defaults.contains(QStringLiteral("value")));
    const QVariant value = defaults.value(QStringLiteral("value"));
    QVERIFY2(sameValue(value, expected), qPrintable(describe(value) + QStringLiteral(" != ") + describe(expected)));
}

void TestFoundation::userDefaultsWriteReachesFileAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    UserDefaults defaults(path);
    // setValue alone, with no flush or destruction, must already have written the file.
    defaults.setValue(QStringLiteral("soundEnabled"), false);
    // Read the file behind the object's back, while it is still alive: no deferred write.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    QVERIFY(object.value(QStringLiteral("soundEnabled")).isBool());
    QCOMPARE(object.value(QStringLiteral("soundEnabled")).toBool(), false);

    // Removal is written at once too; the file is reopened to read its new contents.
    defaults.remove(QStringLiteral("soundEnabled"));
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!QJsonDocument::fromJson(file.readAll()).object().contains(QStringLiteral("soundEnabled")));
}

void TestFoundation::userDefaultsBatchWritesOnceAtItsEnd()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    UserDefaults defaults(path);
    defaults.setValue(QStringLiteral("before"), 1);
    // Snapshot of the file before any batch starts.
    const QByteArray outside = contentsOf(path);
    {
        const UserDefaults::Batch batch(defaults);
        {
            // Nested batches: only the end of the outermost one writes.
            const UserDefaults::Batch inner(defaults);
            defaults.setValue(QStringLiteral("soundEnabled"), false);
        }
        defaults.setValue(QStringLiteral("targetLanguage"), QStringLiteral("French"));
        defaults.remove(QStringLiteral("before"));
        // Readable here at once, on disk not yet (not even after the inner batch closed).
        QCOMPARE(defaults.stringValue(QStringLiteral("targetLanguage")), QStringLiteral("French"));
        QCOMPARE(contentsOf(path), outside);
    }
    // After the outer batch, all three changes are in the file from one write.
    const QJsonObject object = jsonObjectOf(path);
    QCOMPARE(object.value(QStringLiteral("soundEnabled")), QJsonValue(false));
    QCOMPARE(object.value(QStringLiteral("targetLanguage")), QJsonValue(QStringLiteral("French")));
    QVERIFY(!object.contains(QStringLiteral("before")));
}

void TestFoundation::userDefaultsTypedReaders()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"a": true, "b": "yes", "c": 1, "d": null})");
    file.close();
    UserDefaults defaults(path);
    // Typed readers do not convert: a string or number is no bool, a number or null is no string,
    // and a missing key gives nullopt.
    QCOMPARE(defaults.boolValue(QStringLiteral("a")), std::optional<bool>(true));
    QCOMPARE(defaults.boolValue(QStringLiteral("b")), std::nullopt);
    QCOMPARE(defaults.boolValue(QStringLiteral("c")), std::nullopt);
    QCOMPARE(defaults.boolValue(QStringLiteral("missing")), std::nullopt);
    QCOMPARE(defaults.stringValue(QStringLiteral("b")), std::optional<QString>(QStringLiteral("yes")));
    QCOMPARE(defaults.stringValue(QStringLiteral("c")), std::nullopt);
    QCOMPARE(defaults.stringValue(QStringLiteral("d")), std::nullopt);
}

void TestFoundation::userDefaultsKeepUnparseableFileAside_data()
{
    QTest::addColumn<QByteArray>("broken");
    QTest::addColumn<bool>("brokenWhileOpen");

    // A trailing comma typed by hand.
    const QByteArray trailingComma = "{\n    \"QuilloraTranscriptionHistory\": {\"@bytes\": \"W10=\"},\n"
                                     "    \"fnKeySym\": \"Super_L\",\n}\n";
    QTest::newRow("trailing comma, found on open") << trailingComma << false;
    QTest::newRow("trailing comma, typed while open") << trailingComma << true;
    // Valid JSON that is not an object counts as unreadable too.
    QTest::newRow("not an object") << QByteArray("[\"fnKeySym\"]") << false;
    // A single 0xff byte makes the file invalid UTF-8.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"fnKeySym\": \"\xff\"}") << true;
}

void TestFoundation::userDefaultsKeepUnparseableFileAside()
{
    QFETCH(QByteArray, broken);
    QFETCH(bool, brokenWhileOpen);
    WarningCollector warnings;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    // Aside names are settings.json.unreadable- with eight digits, T, six digits and Z, plus a
    // numeric suffix when that name is already taken.
    const QRegularExpression asideName(QStringLiteral(R"(^settings\.json\.unreadable-\d{8}T\d{6}Z(-\d+)?$)"));
    auto asideFiles = [&] {
        // Lists the aside files and warns about any whose name breaks the pattern.
        QStringList names = QDir(dir.path()).entryList({QStringLiteral("settings.json.unreadable-*")}, QDir::Files);
        for (const QString &name : names)
            if (!asideName.match(name).hasMatch())
                qWarning("unexpected name %s", qPrintable(name));
        return names;
    };

    std::optional<UserDefaults> defaults;
    // Twice: a second broken file is kept beside the first, never over it.
    for (int round = 1; round <= 2; ++round) {
        // Broken while open: the store is opened once on a valid file, and each round then breaks
        // the file under it.
        if (brokenWhileOpen) {
            if (!defaults) {
                test::writeTestFile(dir, QStringLiteral("settings.json"), R"({"soundEnabled": true})");
                defaults.emplace(path);
                QCOMPARE(defaults->boolValue(QStringLiteral("soundEnabled")), std::optional<bool>(true));
            }
            test::writeTestFile(dir, QStringLiteral("settings.json"), broken);
        } else {
            // Found on open: each round reopens the store on the broken file, which must load none
            // of its values.
            defaults.reset();
            test::writeTestFile(dir, QStringLiteral("settings.json"), broken);
            defaults.emplace(path);
            QVERIFY(!defaults->contains(QStringLiteral("fnKeySym")));
        }
        // The write is what finds the broken file and moves it aside.
        defaults->setValue(QStringLiteral("round"), round);

        const QStringList aside = asideFiles();
        // One more aside file each round, each still holding the broken bytes.
        QCOMPARE(aside.size(), round);
        for (const QString &name : aside) {
            QVERIFY2(asideName.match(name).hasMatch(), qPrintable(name));
            QCOMPARE(contentsOf(dir.filePath(name)), broken);
        }
        // One warning per broken file, naming its path.
        QCOMPARE(warnings.messages().size(), round);
        QVERIFY2(warnings.messages().last().contains(path), qPrintable(warnings.messages().last()));
        // The new file holds what was written since, and nothing of the broken one; broken
        // while open, also every value the process held.
        QJsonObject expected{{QStringLiteral("round"), round}};
        if (brokenWhileOpen)
            expected.insert(QStringLiteral("soundEnabled"), true);
        QCOMPARE(jsonObjectOf(path), expected);
        // The replacing file is private although it was just created.
        QCOMPARE(modeOf(path), 0600);
    }
}

void TestFoundation::userDefaultsNeverWriteFileTheyCannotRead()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QByteArray original = R"({"QuilloraTranscriptionHistory": {"@bytes": "W10="}, "fnKeySym": "Super_L"})";
    test::writeTestFile(dir, QStringLiteral("settings.json"), original);
    // Write-only, then no access at all: the probe, run without root's powers, cannot read the
    // file.
    for (const int mode : {0200, 0000}) {
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
        // The write must leave the mode, the contents and the folder untouched, with no aside or
        // temporary file appearing.
        writeInOtherProcess(path, {{QStringLiteral("soundEnabled"), false}}, true);
        QCOMPARE(modeOf(path), mode);
        // Restores read access so the test can compare the contents.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
        QCOMPARE(contentsOf(path), original);
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("settings.json.*")}, QDir::Files).isEmpty());
    }
}

void TestFoundation::userDefaultsFileIsPrivate()
{
    // 022 would leave new files 0644 and folders 0755, so the 0600 and 0700 below come from the
    // store.
    const Umask umask(022);
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("fresh/quillora/settings.json"));
    {
        // The missing folders on the way are created.
        UserDefaults defaults(fresh);
        defaults.setValue(QStringLiteral("soundEnabled"), true);
    }
    QCOMPARE(modeOf(fresh), 0600);
    QCOMPARE(modeOf(QFileInfo(fresh).absolutePath()), 0700);

    // Left open by an earlier build: closed on open, before anything is written.
    const QString folder = dir.filePath(QStringLiteral("old"));
    const QString old = folder + QStringLiteral("/settings.json");
    QVERIFY(QDir().mkpath(folder));
    test::writeTestFile(dir, QStringLiteral("old/settings.json"), R"({"fnKeySym": "Super_L"})");
    // Group-writable folder and group-readable file; opening alone, before any write, must tighten
    // them to 0700 and 0600.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0775) == 0);
    QVERIFY(::chmod(QFile::encodeName(old).constData(), 0664) == 0);
    UserDefaults defaults(old);
    QCOMPARE(modeOf(old), 0600);
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(defaults.stringValue(QStringLiteral("fnKeySym")), std::optional<QString>(QStringLiteral("Super_L")));

    // Replaced by an editor that makes a new, world-readable file.
    QVERIFY(QFile::remove(old));
    test::writeTestFile(dir, QStringLiteral("old/settings.json"), R"({"fnKeySym": "ISO_Level3_Shift"})");
    QCOMPARE(modeOf(old), 0644);
    defaults.setValue(QStringLiteral("soundEnabled"), false);
    QCOMPARE(modeOf(old), 0600);
    QCOMPARE(jsonObjectOf(old).value(QStringLiteral("fnKeySym")).toString(), QStringLiteral("ISO_Level3_Shift"));
}

// Runs the settings probe's steps in a process without root's powers, so file modes apply;
// its output lines.
static QStringList runSteps(const QString &path, const QStringList &steps)
{
    QProcess probe;
    // The steps run in order inside one process, each printing its outcome line.
    startProbe(probe, QStringList{QStringLiteral("steps"), path} + steps, true);
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished();
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return {QStringLiteral("probe failed")};
    return QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestFoundation::userDefaultsReportWritesThatFail_data()
{
    QTest::addColumn<QString>("lock");
    QTest::addColumn<QString>("unlock");
    // The lock and unlock steps set the file's or folder's mode inside the probe and print nothing
    // themselves.
    QTest::newRow("read-only file") << "file:400" << "file:600";
    QTest::newRow("read-only folder") << "folder:500" << "folder:700";
}

// A write that cannot reach the file is said once, with the file and the reason, and said
// again only after a write got through; what it held goes with the next write that does.
void TestFoundation::userDefaultsReportWritesThatFail()
{
    QFETCH(QString, lock);
    QFETCH(QString, unlock);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillora/settings.json"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    test::writeTestFile(dir, QStringLiteral("quillora/settings.json"), R"({"kept": 1})");

    // Expected output is six lines: a warning, failures for a and b, saved for c, the warning
    // again, and a failure for d.
    const QStringList lines = runSteps(path, {lock, QStringLiteral("set:a"), QStringLiteral("set:b"), unlock,
                                              QStringLiteral("set:c"), lock, QStringLiteral("set:d"), unlock});
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("failed: ")), qPrintable(lines.join(QLatin1Char('\n'))));
    // "failed: " is 8 characters, so the rest of the line is the reason.
    const QString reason = lines.at(1).mid(8);
    QVERIFY(!reason.isEmpty());
    const QString warning = QStringLiteral("warning: ⚠️ Settings file ") + path + QStringLiteral(" could not be saved (")
                            + reason + QStringLiteral(")");
    // The warning may go on after the reason, hence startsWith.
    QVERIFY2(lines.at(0).startsWith(warning), qPrintable(lines.at(0)));
    // The second warning equals the first: a save that got through allows the warning again.
    QCOMPARE(lines.mid(1), (QStringList{QStringLiteral("failed: ") + reason, QStringLiteral("failed: ") + reason,
                                        QStringLiteral("saved"), lines.at(0), QStringLiteral("failed: ") + reason}));

    // Another process finds what got through: "a" and "b" went with "c".
    const QVariantMap stored = readInOtherProcess(path, {"kept", "a", "b", "c", "d"});
    QCOMPARE(stored, (QVariantMap{{"kept", 1}, {"a", true}, {"b", true}, {"c", true}}));
    QCOMPARE(modeOf(path), 0600);
}

void TestFoundation::userDefaultsNeverBlockOnNonRegularFile_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("FIFO") << true;
    QTest::newRow("folder") << false;
}

// Opening a FIFO for reading waits for a writer: the start must not. It is put aside like
// an unreadable file, and a new file begins.
void TestFoundation::userDefaultsNeverBlockOnNonRegularFile()
{
    QFETCH(bool, fifo);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QByteArray native = QFile::encodeName(path);
    // Either a FIFO or a folder sits where the file should be.
    QVERIFY(fifo ? ::mkfifo(native.constData(), 0600) == 0 : QDir().mkdir(path));

    // A FIFO opened for reading would wait for a writer, and the probe's one-minute guard would
    // then stop the run, so an answer here shows the start did not block; nothing is read from
    // either.
    QCOMPARE(readInOtherProcess(path, {QStringLiteral("soundEnabled")}), QVariantMap());
    struct stat info {};
    QVERIFY(::lstat(native.constData(), &info) == 0);
    // Even the read leaves a regular file at the path.
    QVERIFY(S_ISREG(info.st_mode));
    // AllEntries with System lists a FIFO or folder as well as plain files.
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.unreadable-*")},
                                                         QDir::AllEntries | QDir::System);
    QCOMPARE(aside.size(), 1);
    QVERIFY(::lstat(QFile::encodeName(dir.filePath(aside.first())).constData(), &info) == 0);
    // The moved entry keeps its kind.
    QVERIFY(fifo ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode));

    writeInOtherProcess(path, {{QStringLiteral("soundEnabled"), false}});
    QCOMPARE(readInOtherProcess(path, {QStringLiteral("soundEnabled")}),
             (QVariantMap{{QStringLiteral("soundEnabled"), false}}));
}

void TestFoundation::userDefaultsKeepEveryValueWhenFileBreaksWhileOpen_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason"); // in the warning; empty: no warning and nothing kept aside
    QTest::newRow("cut to nothing, as a crashed editor leaves it") << "truncate" << "empty";
    QTest::newRow("cut short") << "cut" << "the parser's"; // as the JSON parser says it
    QTest::newRow("replaced by a FIFO") << "fifo" << "not a regular file";
    QTest::newRow("removed") << "remove" << "";
}

// Another program breaks the file while it is open: the next write puts back every value the
// process holds (the history too), never only the latest change. A file that cannot be read
// is kept aside first, and a FIFO is never opened blocking.
void TestFoundation::userDefaultsKeepEveryValueWhenFileBreaksWhileOpen()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    WarningCollector warnings;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    const QByteArray history = R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","originalText":"hello"}])";
    UserDefaults defaults(path);
    defaults.setValue(QStringLiteral("QuilloraTranscriptionHistory"), history);
    defaults.setValue(QStringLiteral("targetLanguage"), QStringLiteral("French"));
    defaults.setValue(QStringLiteral("soundEnabled"), false);
    // The whole written file, before the damage.
    const QByteArray whole = contentsOf(path);
    const QByteArray native = QFile::encodeName(path);

    QByteArray broken;
    if (damage == QLatin1String("truncate") || damage == QLatin1String("cut")) {
        // cut keeps the first half of the bytes; truncate keeps none.
        broken = damage == QLatin1String("cut") ? whole.left(whole.size() / 2) : QByteArray();
        QVERIFY(::truncate(native.constData(), broken.size()) == 0);
        if (damage == QLatin1String("cut")) {
            QJsonParseError error{};
            // The expected reason is whatever QJsonDocument says about the half file.
            QJsonDocument::fromJson(broken, &error);
            QVERIFY(error.error != QJsonParseError::NoError);
            reason = error.errorString();
        }
    } else {
        // remove and fifo both delete the file; fifo then puts a FIFO in its place.
        QVERIFY(QFile::remove(path));
        if (damage == QLatin1String("fifo"))
            QVERIFY(::mkfifo(native.constData(), 0600) == 0);
    }
    // The next write must succeed and carry every value held in memory, not only this key.
    defaults.setValue(QStringLiteral("launchAtLogin"), true);
    QCOMPARE(defaults.saveFailure(), std::nullopt);

    // Another process finds all four.
    const QStringList keys{QStringLiteral("QuilloraTranscriptionHistory"), QStringLiteral("targetLanguage"),
                           QStringLiteral("soundEnabled"), QStringLiteral("launchAtLogin")};
    QCOMPARE(readInOtherProcess(path, keys),
             (QVariantMap{{keys.at(0), history}, {keys.at(1), QStringLiteral("French")}, {keys.at(2), false},
                          {keys.at(3), true}}));
    QCOMPARE(modeOf(path), 0600);

    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("settings.json.unreadable-*")},
                                                         QDir::AllEntries | QDir::System);
    // A removed file is no damage to report: the write simply creates it again.
    if (reason.isEmpty()) {
        QCOMPARE(aside, QStringList());
        QCOMPARE(warnings.messages(), QStringList());
        return;
    }
    QCOMPARE(aside.size(), 1);
    QCOMPARE(warnings.messages().size(), 1);
    const QString warning = warnings.messages().first();
    QVERIFY2(warning.startsWith(QStringLiteral("⚠️ Settings file ") + path + QStringLiteral(" could not be read (")
                                + reason),
             qPrintable(warning));
    // The warning names the aside file.
    QVERIFY2(warning.contains(aside.first()), qPrintable(warning));
    struct stat info {};
    QVERIFY(::lstat(QFile::encodeName(dir.filePath(aside.first())).constData(), &info) == 0);
    // A FIFO is checked by kind only, since reading it would block; the other cases must keep the
    // damaged bytes exactly.
    if (damage == QLatin1String("fifo"))
        QVERIFY(S_ISFIFO(info.st_mode));
    else
        QCOMPARE(contentsOf(dir.filePath(aside.first())), broken);
}

// A file this user may not read (left by an earlier run as root): said once, not at every
// write, and what was set meanwhile goes with the first write once it can be read again.
void TestFoundation::userDefaultsWarnOnceAboutUnreadableFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillora/settings.json"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    test::writeTestFile(dir, QStringLiteral("quillora/settings.json"), R"({"kept": 1})");
    // 0000 makes the file unreadable to the unprivileged probe.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0000) == 0);

    const QStringList lines = runSteps(path, {QStringLiteral("set:a"), QStringLiteral("set:b"), QStringLiteral("set:c"),
                                              QStringLiteral("set:d"), QStringLiteral("file:600"), QStringLiteral("set:e")});
    // Every write before access returns fails with this same reason; only the first adds the
    // warning.
    const QString failed = QStringLiteral("failed: the file cannot be read (Permission denied)");
    QCOMPARE(lines, (QStringList{QStringLiteral("warning: ⚠️ Settings file ") + path
                                     + QStringLiteral(" could not be read (Permission denied); changes will not be saved"),
                                 failed, failed, failed, failed, QStringLiteral("saved")}));
    // The first save after access returns carries a to d along with e, and keeps the file's own
    // kept.
    QCOMPARE(readInOtherProcess(path, {"kept", "a", "b", "c", "d", "e"}),
             (QVariantMap{{"kept", 1}, {"a", true}, {"b", true}, {"c", true}, {"d", true}, {"e", true}}));
}

// A full disk: the file keeps what it held, byte for byte, and the failure is said as any
// other; what was set meanwhile goes with the first write that has room.
void TestFoundation::userDefaultsFullDiskNeverReplacesFile()
{
    QTemporaryDir dir;
    // A 64 KiB file system for this test; when it cannot be mounted the test stops with
    // small.why() as its reason.
    test::SmallFileSystem small(dir.filePath(QStringLiteral("config")), 64 * 1024);
    if (!small.isMounted())
        QUILLORA_MISSING_COMPONENT(small.why());
    const QString path = small.path() + QStringLiteral("/settings.json");
    const QByteArray original = R"({"QuilloraTranscriptionHistory": {"@bytes": "W10="}, "fnKeySym": "Super_L", )"
                                R"("targetLanguage": "French"})";
    test::writeTestFile(dir, QStringLiteral("config/settings.json"), original);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    // Takes up the remaining space.
    QVERIFY(small.fill());
    // All entries, hidden ones included, so any leftover temporary file would show.
    const auto leftovers = [&] {
        return QDir(small.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList before = leftovers();

    // In a process of its own, as the app: each write is said to fail.
    const QStringList lines = runSteps(path, {QStringLiteral("set:a"), QStringLiteral("set:b")});
    const QString failed = QStringLiteral("failed: No space left on device");
    QCOMPARE(lines, (QStringList{QStringLiteral("warning: ⚠️ Settings file ") + path
                                     + QStringLiteral(" could not be saved (No space left on device); changes are "
                                                      "kept only until Quillora quits"),
                                 failed, failed}));
    // The file is unchanged byte for byte, still private, and no new entry appeared.
    QCOMPARE(contentsOf(path), original);
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(leftovers(), before);

    // A history write, as a dictation makes it, on the writer thread.
    WarningCollector warnings;
    UserDefaults defaults(path);
    const QByteArray history = R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","originalText":"hello"}])";
    {
        // Writes issued in this scope go to the writer thread; flush waits for them.
        const UserDefaults::InBackground background(defaults);
        defaults.setValue(QStringLiteral("QuilloraTranscriptionHistory"), history);
    }
    defaults.flush();
    // saveFailure keeps the reason of the failed background write, and there is one warning in
    // all.
    QCOMPARE(defaults.saveFailure(), std::optional<QString>(QStringLiteral("No space left on device")));
    QCOMPARE(warnings.messages().size(), 1);
    QCOMPARE(contentsOf(path), original);
    QCOMPARE(leftovers(), before);

    // Frees the space again.
    QVERIFY(small.empty());
    defaults.setValue(QStringLiteral("soundEnabled"), false);
    // A successful write clears saveFailure and carries the history set while the disk was full.
    QCOMPARE(defaults.saveFailure(), std::nullopt);
    QCOMPARE(readInOtherProcess(path, {"QuilloraTranscriptionHistory", "fnKeySym", "targetLanguage", "soundEnabled"}),
             (QVariantMap{{"QuilloraTranscriptionHistory", history},
                          {"fnKeySym", QStringLiteral("Super_L")},
                          {"targetLanguage", QStringLiteral("French")},
                          {"soundEnabled", false}}));
    QCOMPARE(modeOf(path), 0600);
}

void TestFoundation::fileReplacementOnFullDisk()
{
    const Umask umask(022);
    QTemporaryDir dir;
    test::SmallFileSystem small(dir.filePath(QStringLiteral("small")), 64 * 1024);
    if (!small.isMounted())
        QUILLORA_MISSING_COMPONENT(small.why());
    const QString path = small.path() + QStringLiteral("/file");
    // replace gives nullopt on success and the error text on failure.
    QCOMPARE(FileReplacement::replace(path, "old"), std::nullopt);
    QVERIFY(small.fill());

    // Too big for any buffer to hide, and small enough for one.
    for (const qsizetype size : {qsizetype(100), qsizetype(1 << 20)}) {
        // The second size, 1 << 20, is 1048576 bytes.
        QCOMPARE(FileReplacement::replace(path, QByteArray(size, 'n')),
                 std::optional<QString>(QStringLiteral("No space left on device")));
        QCOMPARE(contentsOf(path), QByteArray("old"));
        // Only the fill file and the target remain: the failed attempt removed its temporary file.
        QCOMPARE(QDir(small.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral(".filler"), QStringLiteral("file")}));
    }
    // Given up half-way: the temporary file goes with the object.
    {
        FileReplacement streamed(path);
        // open succeeds even on the full disk and adds a temporary file beside the target;
        // destroying the object without finishing removes it.
        QCOMPARE(streamed.open(), std::nullopt);
        QCOMPARE(QDir(small.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }
    QCOMPARE(QDir(small.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    QVERIFY(small.empty());
    QCOMPARE(FileReplacement::replace(path, "new"), std::nullopt);
    QCOMPARE(contentsOf(path), QByteArray("new"));
    // The new file is 0600 even under umask 022.
    QCOMPARE(modeOf(path), 0600);
}

// The file a link names is replaced, and the link stays.
void TestFoundation::fileReplacementFollowsLinks()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("dotfiles"))));
    const QString target = dir.filePath(QStringLiteral("dotfiles/settings.json"));
    test::writeTestFile(dir, QStringLiteral("dotfiles/settings.json"), "old");
    const QString link = dir.filePath(QStringLiteral("settings.json"));
    // A relative link, resolved from the link's own folder.
    QVERIFY(QFile::link(QStringLiteral("dotfiles/settings.json"), link));
    QCOMPARE(FileReplacement::replace(link, "new"), std::nullopt);
    // The path is still a link, the target holds the new bytes and no temporary file is left in
    // its folder.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contentsOf(target), QByteArray("new"));
    QCOMPARE(QDir(dir.filePath(QStringLiteral("dotfiles"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("settings.json")});
}

// Written on the writer thread without the caller waiting; in the file once flushed, and in
// memory at once.
void TestFoundation::userDefaultsBackgroundWritesReachFileOnFlush()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        UserDefaults defaults(path);
        {
            const UserDefaults::InBackground background(defaults);
            // 50 writes of one key: memory shows the last one at once, before any reaches the
            // file.
            for (int i = 0; i < 50; ++i)
                defaults.setValue(QStringLiteral("n"), i);
            QCOMPARE(defaults.value(QStringLiteral("n")), QVariant(49));
        }
        // flush waits for the writer thread, so the file then holds 49.
        defaults.flush();
        QCOMPARE(jsonObjectOf(path).value(QStringLiteral("n")), QJsonValue(49));
        {
            const UserDefaults::InBackground background(defaults);
            defaults.setValue(QStringLiteral("last"), true);
        }
        // The end of the object waits for its writes.
    }
    // last was never flushed by the test; it is in the file because the destructor waited for it.
    QCOMPARE(readInOtherProcess(path, {QStringLiteral("n"), QStringLiteral("last")}),
             (QVariantMap{{QStringLiteral("n"), 49}, {QStringLiteral("last"), true}}));
}

void TestFoundation::truncation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("characters");
    QTest::addColumn<QString>("truncated");

    const QString fifty(50, QLatin1Char('a'));
    QTest::newRow("exactly the limit") << fifty << 50 << 50 << fifty;
    // 51 characters against a limit of 50 give the first 50 plus "...".
    QTest::newRow("one over") << fifty + QLatin1Char('b') << 50 << 51 << fifty + QStringLiteral("...");
    QTest::newRow("empty") << QString() << 50 << 0 << QString();
    // Surrogate pairs, a flag, a family joined by ZWJ and a combining accent each count once.
    const QString family = QStringLiteral("👨‍👩‍👧");
    const QString flag = QStringLiteral("🇩🇪");
    const QString combining = QStringLiteral("e\u0301");
    // The family sequence counts as one character, so 2 characters exceed 1 and the sequence is
    // kept whole before "...".
    QTest::newRow("ZWJ sequence not split") << family + QStringLiteral("x") << 1 << 2 << family + QStringLiteral("...");
    QTest::newRow("flag not split") << flag + flag << 1 << 2 << flag + QStringLiteral("...");
    QTest::newRow("combining mark kept") << combining + combining << 1 << 2 << combining + QStringLiteral("...");
    // Four CJK characters fit a limit of four, so nothing is cut.
    QTest::newRow("CJK") << QStringLiteral("北京北京") << 4 << 4 << QStringLiteral("北京北京");
}

void TestFoundation::truncation()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(int, characters);
    QFETCH(QString, truncated);
    QCOMPARE(characterCount(text), characters);
    QCOMPARE(truncatedWithEllipsis(text, count), truncated);
    // firstCharacters is the cut without an ellipsis; the three dots are removed only when the
    // text was longer than count, so a text that itself ends in ... keeps them.
    QString expectedPrefix = truncated;
    if (expectedPrefix.endsWith(QStringLiteral("...")) && characters > count)
        expectedPrefix.chop(3);
    QCOMPARE(firstCharacters(text, count), expectedPrefix);
}

void TestFoundation::notificationsAreSynchronousAndWeak()
{
    NotificationCenter center;
    QStringList seen;
    // Parented to the test, so they are freed even if a check fails first.
    auto *kept = new QObject(this);
    auto *dropped = new QObject(this);
    center.addObserver(kept, QStringLiteral("recordingStateChanged"), [&](const Notification &n) {
        seen << QStringLiteral("kept:") + n.userInfo.value(QStringLiteral("state")).toString();
    });
    center.addObserver(dropped, QStringLiteral("recordingStateChanged"), [&](const Notification &) { seen << QStringLiteral("dropped"); });
    center.addObserver(kept, QStringLiteral("other"), [&](const Notification &) { seen << QStringLiteral("other"); });

    // Deleting the observer object must drop its handler without any removeObservers call.
    delete dropped;
    center.post(QStringLiteral("recordingStateChanged"), {{QStringLiteral("state"), QStringLiteral("recording")}});
    // Delivered before post() returned, only to the living observer of that name.
    QCOMPARE(seen, QStringList{QStringLiteral("kept:recording")});

    // removeObservers drops every handler of that object, for every name.
    center.removeObservers(kept);
    center.post(QStringLiteral("recordingStateChanged"));
    QCOMPARE(seen.size(), 1);
    delete kept;
}

void TestFoundation::notificationHandlerMayRemoveObservers()
{
    NotificationCenter center;
    QStringList seen;
    QObject receiver;
    // Token of the second handler, filled in once it is added.
    NotificationCenter::Token second = 0;
    // During dispatch this handler removes the second and adds another, and neither of them runs
    // in this post.
    center.addObserver(&receiver, QStringLiteral("n"), [&](const Notification &) {
        seen << QStringLiteral("first");
        center.removeObserver(second);
        center.addObserver(&receiver, QStringLiteral("n"), [&](const Notification &) { seen << QStringLiteral("late"); });
    });
    second = center.addObserver(&receiver, QStringLiteral("n"), [&](const Notification &) { seen << QStringLiteral("second"); });
    center.post(QStringLiteral("n"));
    QCOMPARE(seen, QStringList{QStringLiteral("first")});
}

void TestFoundation::notificationFromWorkerThreadRunsOnMainThread()
{
    NotificationCenter center;
    QList<QThread *> deliveredOn;
    QObject receiver;
    center.addObserver(&receiver, QStringLiteral("n"), [&](const Notification &n) {
        QCOMPARE(n.userInfo.value(QStringLiteral("from")).toString(), QStringLiteral("worker"));
        deliveredOn << QThread::currentThread();
    });
    // The worker posts while the main thread is blocked in wait.
    std::unique_ptr<QThread> worker(
        QThread::create([&] { center.post(QStringLiteral("n"), {{QStringLiteral("from"), QStringLiteral("worker")}}); }));
    worker->start();
    // The main thread waits for the worker without running its loop: a post that waited for
    // the main thread would never return. The deadline only guards against that hang.
    const bool finished = worker->wait(QDeadlineTimer(30s));
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 60000); // let a stuck poster go before failing
    QVERIFY2(finished, "post() from a worker waited for the busy main thread");
    // Delivery is queued for the main thread, so nothing has run until QTRY spins its event loop.
    QVERIFY(deliveredOn.isEmpty());
    QTRY_COMPARE(deliveredOn.size(), 1);
    QCOMPARE(deliveredOn.first(), QThread::currentThread());
}

void TestFoundation::sleepRunsFullTimeOrEndsOnCancel()
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY(runTask(sleepFor(60ms)));
    // 59 rather than 60 leaves room for millisecond rounding of the elapsed time.
    QVERIFY(clock.elapsed() >= 59);

    // A sleep far longer than the wait can only end inside it through the cancel.
    CancellationToken token;
    // Cancels after 20 ms, so the 24 h sleep must give false well inside the 30 s wait.
    QTimer::singleShot(20ms, [token] { token.cancel(); });
    const auto cancelled = test::TaskOutcome<bool>::start(sleepFor(24h, token));
    QVERIFY(cancelled->wait(30000));
    QVERIFY(!cancelled->value());

    // Already cancelled: ends before the event loop runs at all.
    const auto early = test::TaskOutcome<bool>::start(sleepFor(24h, token));
    QVERIFY(early->isDone());
    QVERIFY(!early->value());
}

void TestFoundation::sharedResultReachesEveryWaiter()
{
    // Counts producer runs to show the result is computed once.
    int runs = 0;
    auto producer = [&]() -> QCoro::Task<QString> {
        ++runs;
        co_await sleepFor(30ms);
        co_return QStringLiteral("token-1");
    };
    auto shared = SharedResult<QString>::fromTask(producer());
    QStringList results;
    auto waiter = [&](std::shared_ptr<SharedResult<QString>> s) -> QCoro::Task<> { results << co_await s->wait(); };
    // Two waiters on the one shared result, each appending what it gets.
    auto a = waiter(shared);
    auto b = waiter(shared);
    QTRY_COMPARE(results.size(), 2);
    QCOMPARE(results, (QStringList{QStringLiteral("token-1"), QStringLiteral("token-1")}));
    // A waiter arriving after completion gets the stored value at once.
    QCOMPARE(runTask(shared->wait()), QStringLiteral("token-1"));
    QCOMPARE(runs, 1);
}

void TestFoundation::sharedResultErrorReachesEveryWaiter()
{
    // A result with no task behind it, finished by hand below.
    auto shared = SharedResult<int>::create();
    QStringList errors;
    auto waiter = [&]() -> QCoro::Task<> {
        try {
            co_await shared->wait();
            errors << QStringLiteral("no error");
        } catch (const QuilloraError &e) {
            errors << e.errorDescription();
        }
    };
    auto a = waiter();
    auto b = waiter();
    // Nothing has been set yet, so neither waiter has resumed.
    QVERIFY(errors.isEmpty());
    shared->setException(std::make_exception_ptr(QuilloraError(QStringLiteral("Unauthorized"))));
    // Both waiters resume inside setException, before it returns.
    QCOMPARE(errors, (QStringList{QStringLiteral("Unauthorized"), QStringLiteral("Unauthorized")}));
}

void TestFoundation::sharedResultWaiterLeavesWithoutCancellingOthers()
{
    auto shared = SharedResult<int>::create();
    CancellationToken leaving;
    QStringList outcomes;
    auto waiter = [&](CancellationToken token, QString name) -> QCoro::Task<> {
        try {
            const int value = co_await shared->wait(token);
            outcomes << name + QLatin1Char('=') + QString::number(value);
        } catch (const CancelledError &) {
            outcomes << name + QStringLiteral(" cancelled");
        }
    };
    auto a = waiter(leaving, QStringLiteral("a"));
    auto b = waiter({}, QStringLiteral("b"));
    leaving.cancel();
    // Cancelling one waiter's token ends only that waiter.
    QCOMPARE(outcomes, QStringList{QStringLiteral("a cancelled")});
    // The shared result itself stays open for the rest.
    QVERIFY(!shared->isFinished());
    shared->setValue(7);
    // b resumes inside setValue with 7.
    QCOMPARE(outcomes, (QStringList{QStringLiteral("a cancelled"), QStringLiteral("b=7")}));
}

void TestFoundation::errorKeepsItsTextThroughLayers()
{
    // An engine wraps nothing: the caller sees the text the service threw.
    struct EngineError final : QuilloraError {
        using QuilloraError::QuilloraError;
    };
    try {
        try {
            throw EngineError(QStringLiteral("Transcription failed: ✗"));
        } catch (const QuilloraError &) {
            // throw; rethrows the same object, so its dynamic type survives the catch by base.
            throw;
        }
    } catch (const std::exception &e) {
        // what() gives the text as UTF-8.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Transcription failed: ✗"));
        // The reference cast throws bad_cast if the object were not a QuilloraError, which would
        // end the test.
        QCOMPARE(dynamic_cast<const QuilloraError &>(e).errorDescription(), QStringLiteral("Transcription failed: ✗"));
    }
}

QTEST_GUILESS_MAIN(TestFoundation)
#include "tst_foundation.moc"
