/*
 * Tests the journal log sink against a running journald, or the file sink when
 * QUILLORA_JOURNAL_FALLBACK is set. Before each test function, init sets a fresh UUID tag and a
 * start time. Each test writes lines carrying that tag and polls them back through readSince with
 * waitForTagged, so entries from other tests and earlier runs are ignored. initTestCase must run
 * first: it reads the fallback reason and skips the suite when the journal socket is missing or
 * unreadable. When the fallback is set and no functions are named, main leaves out the
 * journald-only functions.
 */
#include "platform/linux/journal/JournalLogSink.h"
#include "platform/linux/logfile/FileLogSink.h"
#include "platform/SystemBackends.h"
#include "services/logging/Logger.h"

#include "MissingComponent.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <systemd/sd-journal.h>

#include <sys/uio.h>
#include <unistd.h>

using namespace quillora;

namespace {

// Every entry is written and expected back with this subsystem; exportThroughLogger also derives a
// second, different subsystem from it.
const QString Subsystem = QStringLiteral("com.kestrelmoor.Quillora");
// Both initTestCase and systemSinkFollowsTheSocket check whether this path exists.
const QString JournalSocket = QStringLiteral("/run/systemd/journal/socket");

// journald makes a line readable a moment after it was sent: poll until `count` entries whose
// message starts with `tag` are there (or time runs out), and return those.
QList<LogEntry> waitForTagged(LogSink &sink, const QDateTime &since, const QString &tag, int count)
{
    QList<LogEntry> tagged;
    QDeadlineTimer deadline(10000);
    for (;;) {
        const LogSink::ReadResult result = sink.readSince(since);
        // Cleared on each pass so the result reflects only the latest read, not matches piled up
        // across polls.
        tagged.clear();
        // A failed read counts as no entries and is retried until the deadline instead of failing
        // at once.
        if (!result.error) {
            for (const LogEntry &entry : result.entries) {
                if (entry.message.startsWith(tag))
                    tagged << entry;
            }
        }
        // Returns as soon as at least `count` entries match, or whatever was found when the 10 s
        // run out. Callers compare the exact size, so a short list fails there.
        if (tagged.size() >= count || deadline.hasExpired())
            return tagged;
        QThread::msleep(20);
    }
}

// Sends one entry with the given fields, as another writer in this process would.
void sendFields(const QList<QByteArray> &fields)
{
    // Each iovec points into a QByteArray owned by `fields`, which outlives the synchronous send.
    // The const_cast is only there because iovec's base pointer is non-const.
    QList<iovec> vectors;
    for (const QByteArray &field : fields)
        vectors.append({const_cast<char *>(field.constData()), size_t(field.size())});
    QCOMPARE(sd_journal_sendv(vectors.data(), int(vectors.size())), 0);
}

// The _PID of the entry whose MESSAGE is `message`, searched in the whole journal; -1 if none.
qint64 pidOfMessage(const QString &message)
{
    QDeadlineTimer deadline(10000);
    do {
        sd_journal *journal = nullptr;
        // The journal is reopened on every pass so entries that arrived since the last pass are
        // seen. An open failure ends the search at once with -1.
        if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY) < 0)
            return -1;
        const QByteArray match = "MESSAGE=" + message.toUtf8();
        qint64 pid = -1;
        if (sd_journal_add_match(journal, match.constData(), size_t(match.size())) >= 0
            && sd_journal_next(journal) > 0) {
            const void *data = nullptr;
            size_t length = 0;
            if (sd_journal_get_data(journal, "_PID", &data, &length) >= 0)
                pid = QByteArray(static_cast<const char *>(data), qsizetype(length)).mid(5).toLongLong();
        }
        sd_journal_close(journal);
        // No match leaves pid at -1, and the loop sleeps 20 ms and retries until the deadline.
        if (pid >= 0)
            return pid;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return -1;
}

} // namespace

// All test functions share m_tag and m_since, which init resets before each one, so each function
// only sees its own lines.
class TestJournalLogSink final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void writesAndReadsBackEveryLevel();
    void priorityMapsToLevel_data();
    void priorityMapsToLevel();
    void keepsOnlyThisProcess();
    void exportThroughLogger();
    void systemSinkFollowsTheSocket();

public:
    // The functions that need journald itself (its fields, other writers): left out when
    // scripts/journald-ns.sh could start no private journald and the rest runs on the file backend.
    static inline const QStringList JournaldOnly {QStringLiteral("priorityMapsToLevel"),
                                                  QStringLiteral("keepsOnlyThisProcess")};

private:
    // The backend under test: the journal, or the line file where journald-ns.sh said why not.
    std::unique_ptr<LogSink> makeSink() const;

    // Holds the reason text from the environment. Empty means the journald backend is under test.
    QString m_fallback;
    // Only validated and used in fallback mode. Every sink made there writes to the same file, so
    // a sink created later in a test reads lines written by an earlier one.
    QTemporaryDir m_dir;
    // Unique per test function and run, so lines of other tests and earlier runs never match.
    QString m_tag;
    // Lower bound for every readSince call in the current test function.
    QDateTime m_since;
};

std::unique_ptr<LogSink> TestJournalLogSink::makeSink() const
{
    if (!m_fallback.isEmpty())
        return std::make_unique<FileLogSink>(m_dir.filePath(QStringLiteral("quillora.log")));
    return std::make_unique<JournalLogSink>();
}

void TestJournalLogSink::initTestCase()
{
    m_fallback = qEnvironmentVariable("QUILLORA_JOURNAL_FALLBACK");
    if (!m_fallback.isEmpty()) {
        QVERIFY(m_dir.isValid());
        qInfo("no private journald (%s): these tests run against the file backend", qPrintable(m_fallback));
        return;
    }
    if (!QFileInfo::exists(JournalSocket))
        QUILLORA_MISSING_COMPONENT("no systemd-journald socket (run through scripts/journald-ns.sh)");
    JournalLogSink probe;
    // Only CannotOpen skips the suite here. Any other read error lets the tests run and fail on
    // their own checks.
    if (probe.readSince(QDateTime::currentDateTime()).error == LogSink::ReadError::CannotOpen)
        QUILLORA_MISSING_COMPONENT("this user cannot read the journal");
}

void TestJournalLogSink::init()
{
    // The tag is a 36-character UUID without braces, so its prefix is unique per function and per
    // run.
    m_tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The journal stamps entries when journald receives them, a little after they were sent.
    m_since = QDateTime::currentDateTime();
}

void TestJournalLogSink::writesAndReadsBackEveryLevel()
{
    const std::unique_ptr<LogSink> backend = makeSink();
    LogSink &sink = *backend;
    struct Line {
        LogLevel level;
        // The integer level the sink reports on read-back: Debug gives 1, Info 2, Default 3, Error
        // 4.
        int expectedLevel;
        QString category;
        QString message;
    };
    // The messages carry a tab, a newline, emoji, printf-style "%1 %s", a backslash and an
    // embedded NUL. All must come back byte for byte.
    const QList<Line> lines {
        {LogLevel::Debug, 1, QStringLiteral("Audio"), m_tag + QStringLiteral(" debug\twith tab")},
        {LogLevel::Info, 2, QStringLiteral("Keyboard"), m_tag + QStringLiteral(" info\nsecond line")},
        {LogLevel::Default, 3, QStringLiteral("Transcription"), m_tag + QStringLiteral(" default ✅ %1 %s")},
        {LogLevel::Error, 4, QStringLiteral("General"), m_tag + QStringLiteral(" error 🔄 \\ ") + QChar(0) + QStringLiteral(" end")},
    };
    for (const Line &line : lines)
        sink.write(line.level, Subsystem, line.category, line.message);
    // Upper bound for the timestamps. The check at 176 allows 10 s beyond it for journald's own
    // stamping.
    const QDateTime sent = QDateTime::currentDateTime();

    const QList<LogEntry> entries = waitForTagged(sink, m_since, m_tag, int(lines.size()));
    // The loop compares by index, so entries must come back in the order they were written.
    QCOMPARE(entries.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(entries.at(i).message, lines.at(i).message);
        QCOMPARE(entries.at(i).level, lines.at(i).expectedLevel);
        QCOMPARE(entries.at(i).subsystem, Subsystem);
        QCOMPARE(entries.at(i).category, lines.at(i).category);
        // Accepts an entry stamped up to 1 ms before m_since.
        QVERIFY(entries.at(i).time >= m_since.addMSecs(-1));
        QVERIFY(entries.at(i).time <= sent.addSecs(10));
    }

    // A later start leaves them out.
    const LogSink::ReadResult later = sink.readSince(QDateTime::currentDateTime().addSecs(5));
    QVERIFY(!later.error);
    for (const LogEntry &entry : later.entries)
        QVERIFY2(!entry.message.startsWith(m_tag), qPrintable(entry.message));
}

void TestJournalLogSink::priorityMapsToLevel_data()
{
    // An empty priority means no PRIORITY field is sent at all.
    QTest::addColumn<QByteArray>("priority"); // empty: no PRIORITY field
    QTest::addColumn<int>("level");
    QTest::newRow("debug") << QByteArray("7") << 1;
    QTest::newRow("info") << QByteArray("6") << 2;
    QTest::newRow("notice") << QByteArray("5") << 3;
    // Warning (4) reads back as 0, the same as a missing or non-numeric PRIORITY. Notice (5) reads
    // back as 3.
    QTest::newRow("warning") << QByteArray("4") << 0;
    QTest::newRow("err") << QByteArray("3") << 4;
    QTest::newRow("crit") << QByteArray("2") << 5;
    QTest::newRow("no priority") << QByteArray() << 0;
    QTest::newRow("not a number") << QByteArray("high") << 0;
}

void TestJournalLogSink::priorityMapsToLevel()
{
    QFETCH(QByteArray, priority);
    QFETCH(int, level);

    // The fields are sent raw, bypassing JournalLogSink::write, so PRIORITY is exactly the row's
    // value.
    QList<QByteArray> fields {"MESSAGE=" + m_tag.toUtf8(),
                              QByteArray(JournalLogSink::SubsystemField) + '=' + Subsystem.toUtf8(),
                              QByteArray(JournalLogSink::CategoryField) + "=General"};
    if (!priority.isEmpty())
        fields << "PRIORITY=" + priority;
    sendFields(fields);

    // The sink is created only after sending: reading does not depend on the instance that wrote.
    JournalLogSink sink;
    const QList<LogEntry> entries = waitForTagged(sink, m_since, m_tag, 1);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().level, level);
}

void TestJournalLogSink::keepsOnlyThisProcess()
{
    const QString logger = QStandardPaths::findExecutable(QStringLiteral("logger"));
    if (logger.isEmpty())
        QUILLORA_MISSING_COMPONENT("util-linux logger not found");

    // Another process writes a line exactly like ours, but for its pid.
    const QString foreign = m_tag + QStringLiteral(" other process");
    QProcess child;
    // With --journald, logger reads one FIELD=value per line from standard input and sends them as
    // a single entry.
    child.start(logger, {QStringLiteral("--journald")});
    QVERIFY(child.waitForStarted());
    // The child uses the same subsystem and category as this process, so only the process filter
    // can tell the two lines apart.
    child.write("MESSAGE=" + foreign.toUtf8() + "\nPRIORITY=6\n" + JournalLogSink::SubsystemField + '='
                + Subsystem.toUtf8() + '\n' + JournalLogSink::CategoryField + "=General\n");
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitCode(), 0);

    JournalLogSink sink;
    sink.write(LogLevel::Info, Subsystem, QStringLiteral("General"), m_tag + QStringLiteral(" own"));
    // Both reached the journal (ours was sent after the child's line) ...
    QVERIFY(!waitForTagged(sink, m_since, m_tag, 1).isEmpty());
    // Confirms the foreign line really reached the journal, under a pid other than this process's.
    const qint64 foreignPid = pidOfMessage(foreign);
    QVERIFY(foreignPid > 0);
    QVERIFY(foreignPid != qint64(getpid()));

    // ... but only ours is read back.
    const LogSink::ReadResult result = sink.readSince(m_since);
    QVERIFY(!result.error);
    QStringList tagged;
    for (const LogEntry &entry : result.entries) {
        if (entry.message.startsWith(m_tag))
            tagged << entry.message;
    }
    // An exact one-element list proves the foreign line was left out.
    QCOMPARE(tagged, QStringList {m_tag + QStringLiteral(" own")});
}

void TestJournalLogSink::exportThroughLogger()
{
    // The Logger takes ownership of the sink; the test reaches it afterwards through
    // logger.sink().
    const Logger logger(makeSink());
    logger.generalLogger.notice(m_tag + QStringLiteral(" default level"));
    logger.audioLogger.info(m_tag + QStringLiteral(" info"));
    logger.keyboardLogger.debug(m_tag + QStringLiteral(" debug"));
    logger.transcriptionLogger.error(m_tag + QStringLiteral(" error"));
    // A different subsystem ("….Helper"): it is written, counted among the 7 lines, but absent
    // from the export.
    logger.sink()->write(LogLevel::Info, Subsystem + QStringLiteral(".Helper"), QStringLiteral("General"),
                         m_tag + QStringLiteral(" other subsystem"));
    // Same subsystem but an unlisted category: it still appears in the export, so categories are
    // not filtered out.
    logger.sink()->write(LogLevel::Default, Subsystem, QStringLiteral("Updates"), m_tag + QStringLiteral(" foreign category"));
    // A line of this process with no subsystem at all.
    if (m_fallback.isEmpty())
        QCOMPARE(sd_journal_print(LOG_INFO, "%s", qPrintable(m_tag + QStringLiteral(" plain"))), 0);
    else
        logger.sink()->write(LogLevel::Info, QString(), QStringLiteral("General"), m_tag + QStringLiteral(" plain"));

    // Seven tagged lines in total; the export is only read once all of them are readable.
    QCOMPARE(waitForTagged(*logger.sink(), m_since, m_tag, 7).size(), 7);
    const QString exported = logger.exportLogs(5);
    QVERIFY(!exported.endsWith(QLatin1Char('\n')));

    // The wall-clock prefix [hh:mm:ss.mmm] varies between runs and is stripped before comparing.
    static const QRegularExpression timePrefix(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] )"));
    QStringList ours;
    for (const QString &line : exported.split(QLatin1Char('\n'))) {
        if (!line.contains(m_tag))
            continue;
        const QRegularExpressionMatch match = timePrefix.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        ours << line.mid(match.capturedLength());
    }
    // Only the five lines with exactly Subsystem remain, in write order. Default-level lines are
    // exported as NOTICE.
    QCOMPARE(ours, (QStringList {
                       QStringLiteral("[NOTICE] [General] ") + m_tag + QStringLiteral(" default level"),
                       QStringLiteral("[INFO] [Audio] ") + m_tag + QStringLiteral(" info"),
                       QStringLiteral("[DEBUG] [Keyboard] ") + m_tag + QStringLiteral(" debug"),
                       QStringLiteral("[ERROR] [Transcription] ") + m_tag + QStringLiteral(" error"),
                       QStringLiteral("[NOTICE] [Updates] ") + m_tag + QStringLiteral(" foreign category"),
                   }));
}

void TestJournalLogSink::systemSinkFollowsTheSocket()
{
    const std::unique_ptr<LogSink> sink = SystemBackends::logSink();
    // Without a private journald there may still be the host's socket (a desktop user's).
    if (m_fallback.isEmpty() || QFileInfo::exists(JournalSocket))
        QVERIFY(dynamic_cast<JournalLogSink *>(sink.get()));
    else
        QVERIFY(dynamic_cast<FileLogSink *>(sink.get()));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestJournalLogSink test;
    // The argument list includes the program name, so a size of 1 means no test functions were
    // named.
    QStringList arguments = app.arguments();
    // Functions named on the command line run as asked; otherwise all that the backend supports.
    if (arguments.size() == 1 && qEnvironmentVariableIsSet("QUILLORA_JOURNAL_FALLBACK")) {
        const QMetaObject *meta = test.metaObject();
        // methodOffset skips QObject's own methods, so only this class's methods are scanned.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            const QString name = QString::fromLatin1(method.name());
            // Keeps only runnable test slots: data functions, init and initTestCase are excluded
            // because QTest calls them itself, and JournaldOnly functions are excluded because the
            // fallback cannot serve them.
            if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private
                && !name.endsWith(QLatin1String("_data")) && name != QLatin1String("init")
                && name != QLatin1String("initTestCase") && !TestJournalLogSink::JournaldOnly.contains(name))
                arguments << name;
        }
    }
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, arguments);
}
#include "tst_journallogsink.moc"
