#include "platform/linux/journal/JournalLogSink.h"
#include "platform/linux/logfile/FileLogSink.h"
#include "platform/SystemBackends.h"

// The code location of this sink says nothing about where a line came from.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>

#include <QFile>
#include <QList>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <sys/stat.h>

namespace quillora {

namespace {

// Realtime (µs) at which this process started, or 0 when unknown. A pid is reused once its
// process has gone, so entries with our pid from before our start belong to someone else.
quint64 computeProcessStartUsec()
{
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The command name may hold spaces and parentheses: fields are counted after its last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    constexpr int startTimeIndex = 22 - 3; // field 22 (starttime), counted from field 3 (state)
    if (fields.size() <= startTimeIndex)
        return 0;
    bool ok = false;
    const quint64 startTicks = fields.at(startTimeIndex).toULongLong(&ok);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!ok || ticksPerSecond <= 0)
        return 0;

    timespec boot {}, real {};
    if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || clock_gettime(CLOCK_REALTIME, &real) != 0)
        return 0;
    const quint64 bootNow = quint64(boot.tv_sec) * 1000000 + quint64(boot.tv_nsec) / 1000;
    const quint64 realNow = quint64(real.tv_sec) * 1000000 + quint64(real.tv_nsec) / 1000;
    // One tick of slack: starttime is rounded down to whole ticks.
    const quint64 startBoot = (startTicks * 1000000) / quint64(ticksPerSecond);
    const quint64 sinceStart = bootNow > startBoot ? bootNow - startBoot : 0;
    const quint64 slack = 1000000 / quint64(ticksPerSecond);
    return realNow > sinceStart + slack ? realNow - sinceStart - slack : 0;
}

quint64 processStartUsec()
{
    static const quint64 start = computeProcessStartUsec();
    return start;
}

// The value of field `name` of the current entry, without its "NAME=" prefix.
std::optional<QByteArray> fieldValue(sd_journal *journal, const char *name)
{
    const void *data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data(journal, name, &data, &length) < 0)
        return std::nullopt;
    const size_t prefix = std::strlen(name) + 1;
    if (length < prefix)
        return std::nullopt;
    return QByteArray(static_cast<const char *>(data) + prefix, qsizetype(length - prefix));
}

QByteArray field(const char *name, const QByteArray &value)
{
    return QByteArray(name) + '=' + value;
}

} // namespace

JournalLogSink::JournalLogSink()
    : m_identifier(program_invocation_short_name)
{
    // Taken early, before a wall-clock step can make it disagree with the entries' times.
    processStartUsec();
}

int JournalLogSink::priorityFor(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return 7;
    case LogLevel::Info: return 6;
    case LogLevel::Default: return 5;
    case LogLevel::Error: return 3;
    }
    return 5;
}

int JournalLogSink::levelForPriority(int priority)
{
    switch (priority) {
    case 7: return 1;
    case 6: return 2;
    case 5: return 3;
    case 3: return 4;
    case 2: return 5;
    default: return 0;
    }
}

void JournalLogSink::write(LogLevel level, const QString &subsystem, const QString &category,
                           const QString &message)
{
    // sd_journal_sendv takes the fields as bytes, so messages with line breaks, '%' or NUL
    // arrive as they are. It is thread-safe; its result is ignored because logging never
    // fails to the caller.
    const QByteArray fields[] = {
        field("MESSAGE", message.toUtf8()),
        field("PRIORITY", QByteArray::number(priorityFor(level))),
        field(SubsystemField, subsystem.toUtf8()),
        field(CategoryField, category.toUtf8()),
        field("SYSLOG_IDENTIFIER", m_identifier),
    };
    constexpr int count = int(std::size(fields));
    iovec vectors[count];
    for (int i = 0; i < count; ++i) {
        vectors[i].iov_base = const_cast<char *>(fields[i].constData());
        vectors[i].iov_len = size_t(fields[i].size());
    }
    sd_journal_sendv(vectors, count);
}

LogSink::ReadResult JournalLogSink::readSince(const QDateTime &since)
{
    sd_journal *journal = nullptr;
    if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY) < 0 || !journal)
        return {ReadError::CannotOpen, {}};
    const auto closeJournal = qScopeGuard([journal] { sd_journal_close(journal); });
    // Opening succeeds even when no journal file could be read (no permission): no store then.
    if (sd_journal_has_runtime_files(journal) <= 0 && sd_journal_has_persistent_files(journal) <= 0)
        return {ReadError::CannotOpen, {}};

    const QByteArray pidMatch = "_PID=" + QByteArray::number(qint64(getpid()));
    if (sd_journal_add_match(journal, pidMatch.constData(), size_t(pidMatch.size())) < 0)
        return {ReadError::CannotRead, {}};
    sd_id128_t boot;
    if (sd_id128_get_boot(&boot) >= 0) {
        char bootText[SD_ID128_STRING_MAX];
        const QByteArray bootMatch = QByteArray("_BOOT_ID=") + sd_id128_to_string(boot, bootText);
        if (sd_journal_add_match(journal, bootMatch.constData(), size_t(bootMatch.size())) < 0)
            return {ReadError::CannotRead, {}};
    }
    // Long messages must come back whole (the default threshold cuts fields at 64 KiB).
    sd_journal_set_data_threshold(journal, 0);

    const qint64 sinceMs = since.isValid() ? since.toMSecsSinceEpoch() : 0;
    const quint64 from = std::max<quint64>(sinceMs > 0 ? quint64(sinceMs) * 1000 : 0, processStartUsec());
    if (sd_journal_seek_realtime_usec(journal, from) < 0)
        return {ReadError::CannotRead, {}};

    ReadResult result;
    for (;;) {
        const int step = sd_journal_next(journal);
        if (step < 0)
            return {ReadError::CannotRead, {}};
        if (step == 0)
            break;
        uint64_t realtime = 0;
        if (sd_journal_get_realtime_usec(journal, &realtime) < 0 || realtime < from)
            continue;

        LogEntry entry;
        entry.time = QDateTime::fromMSecsSinceEpoch(qint64(realtime / 1000));
        bool ok = false;
        const int priority = fieldValue(journal, "PRIORITY").value_or(QByteArray()).toInt(&ok);
        entry.level = levelForPriority(ok ? priority : -1);
        entry.subsystem = QString::fromUtf8(fieldValue(journal, SubsystemField).value_or(QByteArray()));
        entry.category = QString::fromUtf8(fieldValue(journal, CategoryField).value_or(QByteArray()));
        entry.message = QString::fromUtf8(fieldValue(journal, "MESSAGE").value_or(QByteArray()));
        result.entries.append(std::move(entry));
    }
    return result;
}

std::unique_ptr<LogSink> SystemBackends::logSink()
{
    // Without journald, sd_journal_send() succeeds and drops the line: look for its socket.
    struct stat st {};
    if (::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode))
        return std::make_unique<JournalLogSink>();
    return std::make_unique<FileLogSink>();
}

} // namespace quillora
