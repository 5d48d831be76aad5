/*
 * Tests for Logger's export of recent entries and for FileLogSink, the tab-separated file store
 * behind it. The export tests feed entries through ScriptedLogSink to fix the text format, the
 * subsystem filter and the error messages, with the time zone set once in initTestCase. The file
 * tests write through real sinks in temporary directories, append hand-built lines with handLine,
 * and read back with readSince. They check escaping, per-process filtering, the since bound,
 * rotation, size limits, locking across sinks, permissions and the default path.
 * WithoutFileAccessOverride and waitsForFlock use Linux interfaces to make a file unreadable even
 * for root and to see a thread blocked on a lock.
 */
#include "platform/linux/logfile/FileLogSink.h"
#include "services/logging/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace quillora;

Q_DECLARE_METATYPE(quillora::LogEntry)

namespace {

// The exact subsystem the exporter keeps. Look-alike strings in the tests differ from it by a
// suffix, by case or by a missing part.
const QString Subsystem = QStringLiteral("com.kestrelmoor.Quillora");

// Root opens any file whatever its mode, by two capabilities. While one of these lives, the
// calling thread does without them (capabilities belong to a thread), so a file's mode holds
// for it as for its owner.
class WithoutFileAccessOverride final {
public:
    WithoutFileAccessOverride()
    {
        // If the current capabilities cannot be read, nothing is changed and isActive stays false.
        if (!get(m_saved))
            return;
        // Copy of the saved sets with only the two override bits cleared from the effective set.
        // The permitted set is kept, so the destructor can raise them again.
        __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
        std::copy(std::begin(m_saved), std::end(m_saved), std::begin(reduced));
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        // m_active is true only when the kernel accepted the reduced sets, so the destructor
        // restores only what was actually changed.
        m_active = set(reduced);
    }
    ~WithoutFileAccessOverride()
    {
        // Puts back the saved sets, returning the override capabilities to this thread.
        if (m_active)
            set(m_saved);
    }
    WithoutFileAccessOverride(const WithoutFileAccessOverride &) = delete;
    WithoutFileAccessOverride &operator=(const WithoutFileAccessOverride &) = delete;

    bool isActive() const { return m_active; }

private:
    static bool get(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3])
    {
        // Pid 0 in the header selects the calling thread, which matters because capabilities are
        // per thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capget, &header, data) == 0;
    }
    static bool set(__user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3])
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return ::syscall(SYS_capset, &header, data) == 0;
    }

    // The sets as they were before the change, kept for the destructor.
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3] = {};
    bool m_active = false;
};

// True while a thread of this process waits for an exclusive flock on the file `inode`.
bool waitsForFlock(ino_t inode)
{
    QFile locks(QStringLiteral("/proc/locks"));
    // If /proc/locks cannot be read the answer is false, so a QTRY poll on it just times out.
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // A waiter reads "1: -> FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF".
    const QByteArray pid = QByteArray::number(::getpid());
    const QByteArray node = QByteArray::number(quint64(inode));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        // simplified() collapses the column padding so that single spaces split the fields. Field
        // 5 is the pid, and the third colon-separated part of field 6 is the inode.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 7 && fields.at(1) == "->" && fields.at(2) == "FLOCK" && fields.at(4) == "WRITE"
            && fields.at(5) == pid && fields.at(6).split(':').value(2) == node)
            return true;
    }
    return false;
}

// A store that hands out what the test chose and remembers what it was asked.
class ScriptedLogSink final : public LogSink {
public:
    // Set by the test before the read and returned unchanged.
    LogSink::ReadResult result;
    // Records the since argument, so a test can check which window the logger asked for.
    QDateTime askedSince;

    // Writes are dropped, because only reads matter to the export tests.
    void write(LogLevel, const QString &, const QString &, const QString &) override {}
    ReadResult readSince(const QDateTime &since) override
    {
        askedSince = since;
        return result;
    }
};

// 20:05:09.007 UTC is 01:35:09.007 on the next day in the test's time zone (UTC+5:30).
const QDateTime BaseTime(QDate(2024, 3, 10), QTime(20, 5, 9, 7), Qt::UTC);

// level is a plain int so that rows can also use values outside the named levels, such as 0 and 6.
LogEntry entry(int level, const QString &subsystem, const QString &category, const QString &message,
               const QDateTime &time = BaseTime)
{
    return LogEntry {time, level, subsystem, category, message};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so later counts see zero lines.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void appendToFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // A failed check here returns from this helper only. The calling test keeps running, already
    // marked failed.
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(data), data.size());
}

QStringList messagesOf(const QList<LogEntry> &entries)
{
    QStringList out;
    for (const LogEntry &e : entries)
        out << e.message;
    return out;
}

// A line in the file's own format, for entries no sink of this process wrote.
QByteArray handLine(const QDateTime &time, const QByteArray &pid, const QByteArray &runId, const QByteArray &message)
{
    // Seven tab-separated fields: UTC time with milliseconds, pid, run id, level name, subsystem,
    // category and message. A tab inside the message yields an eighth field.
    return time.toUTC().toString(Qt::ISODateWithMs).toLatin1() + '\t' + pid + '\t' + runId
        + "\tinfo\tcom.kestrelmoor.Quillora\tGeneral\t" + message + '\n';
}

} // namespace

class TestLogger final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void exportLogs_data();
    void exportLogs();
    void exportThroughFileSink();

    void fileRoundTrip_data();
    void fileRoundTrip();
    void fileKeepsOnlyThisProcess();
    void fileSinceBound();
    void fileRotationStaysBounded();
    void fileCutsOversizedMessage();
    void fileConcurrentWritesStayWhole_data();
    void fileConcurrentWritesStayWhole();
    void fileFollowsRotationByAnotherProcess();
    void fileMissingThenCreatedPrivately();
    void fileUnreadable_data();
    void fileUnreadable();
    void fileDefaultPath_data();
    void fileDefaultPath();

private:
    // This process's pid and run id as the sink writes them.
    static std::pair<QByteArray, QByteArray> ownIdentity(const QString &path);
};

void TestLogger::initTestCase()
{
    // A half-hour offset and no daylight saving: exported times must be local, not UTC.
    qputenv("TZ", "QLT-5:30");
    tzset();
    // Fails early if the zone did not take effect, instead of letting every time string mismatch.
    QCOMPARE(BaseTime.toLocalTime().offsetFromUtc(), 5 * 3600 + 30 * 60);
}

void TestLogger::exportLogs_data()
{
    QTest::addColumn<QList<LogEntry>>("entries");
    QTest::addColumn<int>("error"); // -1 none, else LogSink::ReadError
    QTest::addColumn<int>("lastMinutes");
    QTest::addColumn<QString>("expected");

    const int none = -1;
    // An empty result gives a placeholder naming the window in minutes, not an empty string.
    QTest::newRow("nothing in the window") << QList<LogEntry>() << none << 30
                                           << QStringLiteral("[No logs found in the last 30 minutes]");
    // Only an exact subsystem match is kept. A dotted child, a longer name, a case variant, the
    // parent and an empty subsystem all drop out.
    QTest::newRow("only other subsystems")
        << QList<LogEntry> {entry(3, Subsystem + QStringLiteral(".Helper"), QStringLiteral("General"), QStringLiteral("a")),
                            entry(3, QStringLiteral("com.kestrelmoor.QuilloraHelper"), QStringLiteral("General"), QStringLiteral("b")),
                            entry(3, QStringLiteral("com.kestrelmoor.quillora"), QStringLiteral("General"), QStringLiteral("c")),
                            entry(3, QStringLiteral("com.kestrelmoor"), QStringLiteral("General"), QStringLiteral("d")),
                            entry(3, QString(), QStringLiteral("General"), QStringLiteral("e"))}
        << none << 5 << QStringLiteral("[No logs found in the last 5 minutes]");
    // Levels 1 to 5 print as DEBUG, INFO, NOTICE, ERROR and FAULT, and 0 and 6 both print OTHER.
    // In the next row, 18:29:59.999 UTC becomes 23:59:59.999 local and 18:30:00.000 rolls over to
    // 00:00:00.000. The earliest entry, at 08:00:00.050 UTC (13:30:00.050 local), still prints
    // last, and "%1" is printed literally.
    QTest::newRow("level names")
        << QList<LogEntry> {entry(1, Subsystem, QStringLiteral("Audio"), QStringLiteral("d")),
                            entry(2, Subsystem, QStringLiteral("Audio"), QStringLiteral("i")),
                            entry(3, Subsystem, QStringLiteral("Audio"), QStringLiteral("n")),
                            entry(4, Subsystem, QStringLiteral("Audio"), QStringLiteral("e")),
                            entry(5, Subsystem, QStringLiteral("Audio"), QStringLiteral("f")),
                            entry(0, Subsystem, QStringLiteral("Audio"), QStringLiteral("undefined")),
                            entry(6, Subsystem, QStringLiteral("Audio"), QStringLiteral("unknown"))}
        << none << 30
        << QStringLiteral("[01:35:09.007] [DEBUG] [Audio] d\n"
                          "[01:35:09.007] [INFO] [Audio] i\n"
                          "[01:35:09.007] [NOTICE] [Audio] n\n"
                          "[01:35:09.007] [ERROR] [Audio] e\n"
                          "[01:35:09.007] [FAULT] [Audio] f\n"
                          "[01:35:09.007] [OTHER] [Audio] undefined\n"
                          "[01:35:09.007] [OTHER] [Audio] unknown");
    // The store's order stands even where the times disagree; other subsystems drop out between.
    QTest::newRow("store order, foreign category kept, others dropped")
        << QList<LogEntry> {entry(3, Subsystem, QStringLiteral("Keyboard"), QStringLiteral("✅ first"),
                                  QDateTime(QDate(2024, 3, 10), QTime(18, 29, 59, 999), Qt::UTC)),
                            entry(2, Subsystem + QStringLiteral(".Helper"), QStringLiteral("Keyboard"), QStringLiteral("x")),
                            entry(2, Subsystem, QStringLiteral("Updates"), QStringLiteral("%1 second"),
                                  QDateTime(QDate(2024, 3, 10), QTime(18, 30, 0, 0), Qt::UTC)),
                            entry(4, Subsystem, QStringLiteral("General"), QStringLiteral("third"),
                                  QDateTime(QDate(2024, 3, 10), QTime(8, 0, 0, 50), Qt::UTC))}
        << none << 30
        << QStringLiteral("[23:59:59.999] [NOTICE] [Keyboard] ✅ first\n"
                          "[00:00:00.000] [INFO] [Updates] %1 second\n"
                          "[13:30:00.050] [ERROR] [General] third");
    // An error outranks any entries the store returned. With CannotOpen the export is only the
    // access message, even though one matching entry is present.
    QTest::newRow("store cannot be opened")
        << QList<LogEntry> {entry(3, Subsystem, QStringLiteral("General"), QStringLiteral("a"))}
        << int(LogSink::ReadError::CannotOpen) << 30 << QStringLiteral("[Could not access log store]");
    // CannotRead has its own message, distinct from the one for CannotOpen.
    QTest::newRow("entries cannot be read")
        << QList<LogEntry>() << int(LogSink::ReadError::CannotRead) << 30
        << QStringLiteral("[Could not retrieve log entries]");
}

void TestLogger::exportLogs()
{
    QFETCH(QList<LogEntry>, entries);
    QFETCH(int, error);
    QFETCH(int, lastMinutes);
    QFETCH(QString, expected);

    // The logger takes ownership. sink stays valid as long as logger lives, so askedSince can be
    // read after the call.
    auto owned = std::make_unique<ScriptedLogSink>();
    ScriptedLogSink *sink = owned.get();
    sink->result.entries = entries;
    // -1 leaves error unset, so the read counts as successful.
    if (error >= 0)
        sink->result.error = LogSink::ReadError(error);
    const Logger logger(std::move(owned));

    // Clock readings taken around the call bound the window the logger must request. For 30
    // minutes, askedSince must lie between before and after, each moved back 1800 seconds.
    const QDateTime before = QDateTime::currentDateTime();
    QCOMPARE(logger.exportLogs(lastMinutes), expected);
    const QDateTime after = QDateTime::currentDateTime();

    // The store is asked for the window that ends now.
    QVERIFY(sink->askedSince.isValid());
    QVERIFY(sink->askedSince >= before.addSecs(-60 * lastMinutes));
    QVERIFY(sink->askedSince <= after.addSecs(-60 * lastMinutes));
}

void TestLogger::exportThroughFileSink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A real file sink, so the export reads back what the logger's own category writers put in the
    // file.
    const Logger logger(std::make_unique<FileLogSink>(dir.filePath(QStringLiteral("quillora.log"))));

    logger.audioLogger.debug(QStringLiteral("🎙 debug"));
    logger.keyboardLogger.info(QStringLiteral("⌨️ info"));
    logger.generalLogger.notice(QStringLiteral("default level"));
    logger.transcriptionLogger.error(QStringLiteral("❌ error\tafter tab"));
    // The subsystem plus "Helper" with no dot is a different subsystem, so this line must be
    // missing from the export. The Updates category of the program's own subsystem is kept.
    logger.sink()->write(LogLevel::Info, Subsystem + QStringLiteral("Helper"), QStringLiteral("General"), QStringLiteral("other"));
    logger.sink()->write(LogLevel::Info, Subsystem, QStringLiteral("Updates"), QStringLiteral("foreign category"));

    const QString exported = logger.exportLogs(30);
    // Taken after the export, so every exported time should be at or shortly before this one.
    const QTime now = QTime::currentTime();
    const QStringList lines = exported.split(QLatin1Char('\n'));
    const QStringList expected {
        QStringLiteral("[DEBUG] [Audio] 🎙 debug"),
        QStringLiteral("[INFO] [Keyboard] ⌨️ info"),
        QStringLiteral("[NOTICE] [General] default level"),
        QStringLiteral("[ERROR] [Transcription] ❌ error\tafter tab"),
        QStringLiteral("[INFO] [Updates] foreign category"),
    };
    QCOMPARE(lines.size(), expected.size());
    // Matches a leading "[HH:mm:ss.zzz] ". The rest of the line is compared exactly, so a tab in a
    // message comes through the export as a real tab.
    static const QRegularExpression timePrefix(QStringLiteral(R"(^\[(\d\d:\d\d:\d\d\.\d\d\d)\] )"));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = timePrefix.match(lines.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(lines.at(i)));
        QCOMPARE(lines.at(i).mid(match.capturedLength()), expected.at(i));
        // Local time of day, a moment ago (modulo midnight).
        const int gap = qAbs(QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss.zzz")).secsTo(now));
        // Measures the distance around midnight. An entry at 23:59:58 with now at 00:00:01 gives a
        // gap of 86397 seconds, and 86400 minus that is 3, within the allowed 5.
        QVERIFY2(qMin(gap, 86400 - gap) <= 5, qPrintable(lines.at(i)));
    }
}

std::pair<QByteArray, QByteArray> TestLogger::ownIdentity(const QString &path)
{
    // Pid and run id are the second and third fields of the first line, which each caller has just
    // written through the sink.
    const QList<QByteArray> fields = readFile(path).split('\n').first().split('\t');
    // A missing or empty file splits into a single empty field, which gives an empty pair.
    if (fields.size() < 3)
        return {};
    return {fields.at(1), fields.at(2)};
}

void TestLogger::fileRoundTrip_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("expectedLevel");
    QTest::addColumn<QString>("subsystem");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("message");

    // Default reads back as level 3, the level the export names NOTICE.
    const int debug = int(LogLevel::Debug), info = int(LogLevel::Info), notice = int(LogLevel::Default),
              error = int(LogLevel::Error);
    QTest::newRow("plain debug") << debug << 1 << Subsystem << QStringLiteral("Audio") << QStringLiteral("plain text");
    // Tabs, line breaks and other special text in any field must neither break the
    // one-line-per-entry layout nor come back changed. The last row puts such text in the
    // subsystem and category too.
    QTest::newRow("tab, info") << info << 2 << Subsystem << QStringLiteral("General") << QStringLiteral("a\tb\t");
    QTest::newRow("line breaks, default") << notice << 3 << Subsystem << QStringLiteral("Keyboard")
                                          << QStringLiteral("one\ntwo\r\nthree\n");
    QTest::newRow("emoji, error") << error << 4 << Subsystem << QStringLiteral("Transcription")
                                  << QStringLiteral("❌ failed 🔄 retry ⚠️ 👩🏽‍💻");
    QTest::newRow("placeholders") << info << 2 << Subsystem << QStringLiteral("General") << QStringLiteral("%1 %2 %% %n");
    QTest::newRow("escape-like text") << info << 2 << Subsystem << QStringLiteral("General")
                                      << QStringLiteral(R"(C:\new\table \x41 \\ \t end\)");
    QTest::newRow("control characters") << info << 2 << Subsystem << QStringLiteral("General")
                                        << QStringLiteral("nul[") + QChar(0) + QStringLiteral("] esc[\x1b] del[\x7f] bell[\x07]");
    QTest::newRow("other scripts") << info << 2 << Subsystem << QStringLiteral("General")
                                   << QStringLiteral("é e\u0301 שלום 日本語 \u2028 \uFEFF 𝄞");
    // An empty message must come back as an entry with an empty message, not be dropped.
    QTest::newRow("empty message") << notice << 3 << Subsystem << QStringLiteral("General") << QString();
    QTest::newRow("awkward subsystem and category") << notice << 3 << QStringLiteral("sub\tsystem\n")
                                                    << QStringLiteral("Cat\\egory\t✅") << QStringLiteral("m");
}

void TestLogger::fileRoundTrip()
{
    QFETCH(int, level);
    QFETCH(int, expectedLevel);
    QFETCH(QString, subsystem);
    QFETCH(QString, category);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FileLogSink sink(dir.filePath(QStringLiteral("quillora.log")));
    const QDateTime before = QDateTime::currentDateTime();
    sink.write(LogLevel(level), subsystem, category, message);
    const QDateTime after = QDateTime::currentDateTime();

    // One entry, one line.
    const QByteArray raw = readFile(sink.path());
    // Exactly one newline in the file means every newline inside the fields was written in some
    // other form.
    QCOMPARE(raw.count('\n'), 1);
    QVERIFY(raw.endsWith('\n'));

    // One second before the first clock reading, so the since bound cannot exclude the entry.
    const LogSink::ReadResult result = sink.readSince(before.addSecs(-1));
    // An unset error means the read succeeded.
    QVERIFY(!result.error);
    QCOMPARE(result.entries.size(), 1);
    const LogEntry &e = result.entries.first();
    QCOMPARE(e.level, expectedLevel);
    QCOMPARE(e.subsystem, subsystem);
    QCOMPARE(e.category, category);
    QCOMPARE(e.message, message);
    // Milliseconds survive: the entry lies between the two readings taken around the write.
    QVERIFY(e.time >= before);
    QVERIFY(e.time <= after);
}

void TestLogger::fileKeepsOnlyThisProcess()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FileLogSink sink(dir.filePath(QStringLiteral("quillora.log")));
    sink.write(LogLevel::Info, Subsystem, QStringLiteral("General"), QStringLiteral("first"));
    const auto [pid, runId] = ownIdentity(sink.path());
    // The pid is written in decimal, and the run id is 16 characters long.
    QCOMPARE(pid, QByteArray::number(qint64(getpid())));
    QCOMPARE(runId.size(), 16);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray otherRunId = runId;
    // Switching the first character between '0' and '1' always gives a different run id, standing
    // for an earlier process that had the same pid.
    otherRunId[0] = otherRunId.at(0) == '0' ? '1' : '0';
    QByteArray foreign;
    // Only "by hand" matches both pid and run id in a well-formed line. Each other line fails one
    // check: another pid, another run id, a blank line, an extra field, an empty time, stray bytes
    // with a NUL, or too few fields. All of these must be skipped without an error.
    foreign += handLine(now, QByteArray::number(qint64(getpid()) + 1), runId, "other pid");
    foreign += handLine(now, pid, otherRunId, "earlier process with our pid");
    foreign += handLine(now, pid, runId, "by hand");
    foreign += "\n";
    foreign += handLine(now, pid, runId, "extra\tfield");
    foreign += handLine(QDateTime(), pid, runId, "no time");
    foreign += QByteArray("not a log line \xff\xfe", 17) + '\0' + " bytes\n";
    foreign += now.toString(Qt::ISODateWithMs).toLatin1() + '\t' + pid + '\t' + runId + "\tinfo\tonly six\n";
    appendToFile(sink.path(), foreign);
    sink.write(LogLevel::Info, Subsystem, QStringLiteral("General"), QStringLiteral("second"));

    const LogSink::ReadResult result = sink.readSince(now.addSecs(-60));
    QVERIFY(!result.error);
    // Skipped lines do not stop the read, so "second" is still found after them.
    QCOMPARE(messagesOf(result.entries), (QStringList {QStringLiteral("first"), QStringLiteral("by hand"), QStringLiteral("second")}));
}

void TestLogger::fileSinceBound()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FileLogSink sink(dir.filePath(QStringLiteral("quillora.log")));
    sink.write(LogLevel::Info, Subsystem, QStringLiteral("General"), QStringLiteral("identity"));
    const auto [pid, runId] = ownIdentity(sink.path());
    // The sink has already revealed its identity. Removing the file leaves only the hand-written
    // lines, each carrying this process's pid and run id.
    QVERIFY(QFile::remove(sink.path()));

    // The file keeps UTC; the caller asks in local time.
    const QDateTime since = QDateTime::currentDateTime().addSecs(-600);
    QByteArray lines;
    // The lines sit 600 s before since, 1 ms before, exactly at it, 1 ms after and 300 s after.
    // The bound is inclusive and compared to the millisecond, so only the first two drop out.
    lines += handLine(since.addSecs(-600), pid, runId, "long before");
    lines += handLine(since.addMSecs(-1), pid, runId, "just before");
    lines += handLine(since, pid, runId, "at the start");
    lines += handLine(since.addMSecs(1), pid, runId, "just after");
    lines += handLine(since.addSecs(300), pid, runId, "inside");
    appendToFile(sink.path(), lines);

    const LogSink::ReadResult result = sink.readSince(since);
    QVERIFY(!result.error);
    QCOMPARE(messagesOf(result.entries),
             (QStringList {QStringLiteral("at the start"), QStringLiteral("just after"), QStringLiteral("inside")}));
}

void TestLogger::fileRotationStaysBounded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const qint64 limit = 4096;
    // The second argument is the byte limit for each file.
    FileLogSink sink(dir.filePath(QStringLiteral("quillora.log")), limit);
    const QDateTime before = QDateTime::currentDateTime();
    const int count = 300;
    // Each message is a zero-padded number followed by 0 to 39 x's, so 300 lines far exceed 4096
    // bytes and rotation happens many times.
    for (int i = 0; i < count; ++i) {
        sink.write(LogLevel::Info, Subsystem, QStringLiteral("General"),
                   QStringLiteral("line %1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(i % 40, QLatin1Char('x')));
        // Checked after every write, so the current file never exceeds the limit, even just before
        // a rotation.
        QVERIFY2(QFileInfo(sink.path()).size() <= limit, qPrintable(QString::number(i)));
    }
    QVERIFY(QFileInfo::exists(sink.rotatedPath()));
    QVERIFY(QFileInfo(sink.rotatedPath()).size() <= limit);
    // Rotation keeps a single older file, and no second generation appears.
    QVERIFY(!QFileInfo::exists(sink.path() + QStringLiteral(".2")));

    const LogSink::ReadResult result = sink.readSince(before);
    QVERIFY(!result.error);
    // The read must return more than the current file holds, so it includes the rotated file. It
    // must return fewer than were written, since the oldest lines were rotated away.
    const int inCurrent = int(readFile(sink.path()).count('\n'));
    // Older lines come from the rotated file, and all read lines are the newest ones, in order.
    QVERIFY(result.entries.size() > inCurrent);
    QVERIFY(result.entries.size() < count);
    for (int i = 0; i < result.entries.size(); ++i) {
        const int number = count - int(result.entries.size()) + i;
        QVERIFY2(result.entries.at(i).message.startsWith(QStringLiteral("line %1 ").arg(number, 3, 10, QLatin1Char('0'))),
                 qPrintable(result.entries.at(i).message));
    }
}

void TestLogger::fileCutsOversizedMessage()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const qint64 limit = 4096;
    FileLogSink sink(dir.filePath(QStringLiteral("quillora.log")), limit);
    sink.write(LogLevel::Info, Subsystem, QStringLiteral("General"), QStringLiteral("small"));
    // é takes two bytes in UTF-8, so the first half alone is 6000 bytes, more than the whole
    // 4096-byte limit.
    const QString huge = QString(3000, QChar(0x00e9)) + QString(3000, QLatin1Char('\n'));
    sink.write(LogLevel::Error, Subsystem, QStringLiteral("General"), huge);

    // The current file stays within the limit even after the oversized write.
    QVERIFY(QFileInfo(sink.path()).size() <= limit);
    const LogSink::ReadResult result = sink.readSince(QDateTime::currentDateTime().addSecs(-60));
    QVERIFY(!result.error);
    // The earlier small entry is still readable, whether it stayed in the current file or was
    // moved to the rotated one.
    QCOMPARE(messagesOf(result.entries).value(0), QStringLiteral("small"));
    QCOMPARE(result.entries.size(), 2);
    // Cut on a character boundary: a clean prefix of what was written.
    const QString cut = result.entries.at(1).message;
    // Keeping more than 1000 characters shows the message was cut to fit, not dropped or emptied.
    QVERIFY(cut.size() > 1000);
    QVERIFY(cut.size() < huge.size());
    QVERIFY(huge.startsWith(cut));
}

void TestLogger::fileConcurrentWritesStayWhole_data()
{
    QTest::addColumn<qint64>("limit");
    // The last check of the test expects all 2000 lines to survive at this limit.
    QTest::newRow("no rotation") << qint64(FileLogSink::DefaultMaxBytes);
    // 2048 bytes forces rotation throughout the run, while other sinks may be writing.
    QTest::newRow("rotating all along") << qint64(2048);
}

void TestLogger::fileConcurrentWritesStayWhole()
{
    QFETCH(qint64, limit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("quillora.log"));
    // Several sinks on one file stand for several processes: only the file lock keeps them apart.
    FileLogSink first(path, limit);
    FileLogSink second(path, limit);
    FileLogSink third(path, limit);
    FileLogSink fourth(path, limit);
    FileLogSink *const sinks[] = {&first, &second, &third, &fourth};
    const QDateTime before = QDateTime::currentDateTime();

    const int threads = 8;
    const int perThread = 250;
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // t % 4 puts two threads on each sink, so writes race both inside one sink and across
        // sinks that share the file.
        FileLogSink *sink = sinks[t % 4];
        workers << QThread::create([sink, t] {
            for (int n = 0; n < perThread; ++n)
                sink->write(LogLevel::Info, Subsystem, QStringLiteral("Audio"),
                            QStringLiteral("t%1 n%2 ✅\t").arg(t).arg(n) + QString(n % 97, QLatin1Char('y')));
        });
    }
    for (QThread *worker : workers)
        worker->start();
    for (QThread *worker : workers) {
        // A thread still running after 60 seconds fails the test.
        QVERIFY(worker->wait(60000));
        delete worker;
    }

    // All four sinks share the path, so reading through any one of them sees the same entries.
    const LogSink::ReadResult result = first.readSince(before);
    QVERIFY(!result.error);
    // Every line in the files parsed back (none torn or merged) ...
    const qsizetype rawLines = readFile(path).count('\n') + readFile(first.rotatedPath()).count('\n');
    QCOMPARE(result.entries.size(), rawLines);
    QVERIFY(QFileInfo(path).size() <= limit);
    QVERIFY(QFileInfo(first.rotatedPath()).size() <= limit);
    // ... whole, in the order of time, and what survived rotation is the newest part of the
    // log: for each thread an unbroken run of lines up to its last one.
    static const QRegularExpression shape(QStringLiteral("^t(\\d) n(\\d+) ✅\t(y*)$"));
    QList<int> last(threads, -1);
    for (qsizetype i = 0; i < result.entries.size(); ++i) {
        const LogEntry &e = result.entries.at(i);
        const QRegularExpressionMatch match = shape.match(e.message);
        QVERIFY2(match.hasMatch(), qPrintable(e.message));
        const int t = match.captured(1).toInt();
        const int n = match.captured(2).toInt();
        QCOMPARE(match.capturedLength(3), n % 97);
        // Within one thread, consecutive surviving lines must have consecutive numbers; a gap
        // would mean a line was lost inside the kept part.
        if (last[t] >= 0)
            QVERIFY2(n == last[t] + 1, qPrintable(e.message));
        last[t] = n;
        if (i > 0)
            QVERIFY(e.time >= result.entries.at(i - 1).time);
    }
    for (int t = 0; t < threads; ++t)
        QVERIFY(last[t] == -1 || last[t] == perThread - 1);
    // Without rotation nothing is lost, so 8 threads times 250 lines gives 2000 entries.
    if (limit >= FileLogSink::DefaultMaxBytes)
        QCOMPARE(result.entries.size(), threads * perThread);
}

void TestLogger::fileFollowsRotationByAnotherProcess()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    FileLogSink sink(dir.filePath(QStringLiteral("quillora.log")));
    sink.write(LogLevel::Info, Subsystem, QStringLiteral("General"), QStringLiteral("before"));

    // Another process holds the file's lock and rotates it while our write waits.
    const int fd = ::open(QFile::encodeName(sink.path()).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX), 0);
    QThread *writer = QThread::create([&sink] {
        sink.write(LogLevel::Info, Subsystem, QStringLiteral("General"), QStringLiteral("after"));
    });
    writer->start();
    // The writer is queued for the lock (the kernel lists it as a waiter), not merely slow.
    struct stat locked {};
    QCOMPARE(::fstat(fd, &locked), 0);
    // Polls /proc/locks until the writer thread appears as a waiter on this file's inode.
    QTRY_VERIFY_WITH_TIMEOUT(waitsForFlock(locked.st_ino), 10000);
    QVERIFY(!writer->isFinished());
    // Renamed while the lock is held, as another process would do. The writer must then write to a
    // new file at the path, not to the renamed one it was waiting on.
    QVERIFY(QFile::rename(sink.path(), sink.rotatedPath()));
    ::flock(fd, LOCK_UN);
    ::close(fd);
    QVERIFY(writer->wait(10000));
    delete writer;

    // The waiting line went to the new file, not into the rotated one.
    QCOMPARE(readFile(sink.rotatedPath()).count('\n'), 1);
    QCOMPARE(readFile(sink.path()).count('\n'), 1);
    const LogSink::ReadResult result = sink.readSince(QDateTime::currentDateTime().addSecs(-60));
    QVERIFY(!result.error);
    QCOMPARE(messagesOf(result.entries), (QStringList {QStringLiteral("before"), QStringLiteral("after")}));
}

void TestLogger::fileMissingThenCreatedPrivately()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Two directory levels that do not exist yet.
    FileLogSink sink(dir.filePath(QStringLiteral("state/quillora/quillora.log")));

    // A missing file is not an error, and the read returns no entries.
    LogSink::ReadResult result = sink.readSince(QDateTime::currentDateTime().addSecs(-60));
    QVERIFY(!result.error);
    QVERIFY(result.entries.isEmpty());

    sink.write(LogLevel::Info, Subsystem, QStringLiteral("General"), QStringLiteral("hello"));
    // What the user dictates may be logged: the file is the user's alone.
    const QFileDevice::Permissions groupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions filePermissions = QFileInfo(sink.path()).permissions();
    QVERIFY(filePermissions.testFlag(QFileDevice::ReadOwner) && filePermissions.testFlag(QFileDevice::WriteOwner));
    QVERIFY(!(filePermissions & groupOrOther));
    // The directory the sink created must also deny all access to group and others.
    QVERIFY(!(QFileInfo(QFileInfo(sink.path()).absolutePath()).permissions() & groupOrOther));
    result = sink.readSince(QDateTime::currentDateTime().addSecs(-60));
    QVERIFY(!result.error);
    QCOMPARE(messagesOf(result.entries), QStringList {QStringLiteral("hello")});
}

void TestLogger::fileUnreadable_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("log path is a directory") << QStringLiteral("directory");
    QTest::newRow("rotated path is a directory") << QStringLiteral("rotated directory");
    QTest::newRow("parent is a file") << QStringLiteral("parent file");
    QTest::newRow("no read permission") << QStringLiteral("no permission");
}

void TestLogger::fileUnreadable()
{
    QFETCH(QString, setup);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("quillora.log"));
    if (setup == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path));
    } else if (setup == QLatin1String("rotated directory")) {
        // The sink reads the rotated file too, so a directory at that path alone must make the
        // read fail.
        QVERIFY(QDir().mkdir(path + QStringLiteral(".1")));
    } else if (setup == QLatin1String("parent file")) {
        appendToFile(path, "plain file\n");
        // A path under a plain file can be neither created nor opened.
        path += QStringLiteral("/quillora.log");
    }
    // Declared before sink, so the sink is destroyed first and the capabilities come back only
    // after it.
    std::optional<WithoutFileAccessOverride> asOwner;
    if (setup == QLatin1String("no permission")) {
        appendToFile(path, "x\n");
        // Write-only for the owner. With the override capabilities dropped, root is refused the
        // read like any other user.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        asOwner.emplace();
        // The case needs the drop to have taken effect; otherwise a run as root could still read
        // the file.
        QVERIFY(asOwner->isActive());
    }
    FileLogSink sink(path);
    sink.write(LogLevel::Info, Subsystem, QStringLiteral("General"), QStringLiteral("must not throw or hang"));
    const LogSink::ReadResult result = sink.readSince(QDateTime::currentDateTime().addSecs(-60));
    // Every setup reports CannotOpen rather than CannotRead, and no entries.
    QVERIFY(result.error == LogSink::ReadError::CannotOpen);
    QVERIFY(result.entries.isEmpty());
}

void TestLogger::fileDefaultPath_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("expectedUnderHome"); // empty: the path under /var/tmp/st
    // An absolute XDG_STATE_HOME replaces HOME/.local/state. Unset, empty or relative values fall
    // back to it, as the XDG base directory rules require.
    QTest::newRow("XDG_STATE_HOME set") << true << QByteArray("/var/tmp/st") << QString();
    QTest::newRow("unset") << false << QByteArray() << QStringLiteral("/.local/state/quillora/quillora.log");
    QTest::newRow("empty") << true << QByteArray("") << QStringLiteral("/.local/state/quillora/quillora.log");
    QTest::newRow("relative is ignored") << true << QByteArray("state") << QStringLiteral("/.local/state/quillora/quillora.log");
}

void TestLogger::fileDefaultPath()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, expectedUnderHome);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    const bool hadStateHome = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    const QByteArray savedStateHome = qgetenv("XDG_STATE_HOME");
    // Restores HOME and XDG_STATE_HOME on every exit, including a failed QCOMPARE, so later rows
    // and tests see the original environment.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", savedHome);
        if (hadStateHome)
            qputenv("XDG_STATE_HOME", savedStateHome);
        else
            qunsetenv("XDG_STATE_HOME");
    });
    qputenv("HOME", QFile::encodeName(home.path()));
    if (!set)
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", stateHome);

    // An empty expectation marks the /var/tmp/st row, the only one with an absolute state home.
    const QString expected = expectedUnderHome.isEmpty()
        ? QStringLiteral("/var/tmp/st/quillora/quillora.log")
        : home.path() + expectedUnderHome;
    QCOMPARE(FileLogSink::defaultPath(), expected);
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
