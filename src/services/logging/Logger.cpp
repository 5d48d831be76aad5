/*
 * Logger::shared() builds one process-wide Logger on first use, over the system sink unless
 * installShared() supplied one before. Each Logger owns its sink and four category handles that
 * share one subsystem string and forward each line to that sink through a raw pointer, so the
 * handles are usable only while their Logger lives. exportLogs() reads back the sink's entries
 * from a recent window, keeps only this subsystem's, and formats one line per entry.
 */
#include "platform/SystemBackends.h"
#include "services/logging/Logger.h"

#include <QLocale>
#include <QStringList>

namespace quillora {

LogHandle::LogHandle(LogSink *sink, QString subsystem, QString category)
    : m_sink(sink), m_subsystem(std::move(subsystem)), m_category(std::move(category))
{
}

void LogHandle::write(LogLevel level, const QString &message) const
{
    // A handle built over a null sink drops every line silently.
    if (m_sink)
        m_sink->write(level, m_subsystem, m_category, message);
}

// Never released: lines may still be written while other singletons are torn down.
static Logger *s_shared = nullptr;

Logger &Logger::shared()
{
    // The static is set only on the first call, so an installShared() before it decides the sink.
    // One made later changes s_shared but not what shared() returns; the Q_ASSERT catches that
    // only in debug builds.
    static Logger *instance = s_shared ? s_shared : (s_shared = new Logger(SystemBackends::logSink()));
    return *instance;
}

void Logger::installShared(std::unique_ptr<LogSink> sink)
{
    Q_ASSERT(!s_shared);
    s_shared = new Logger(std::move(sink));
}

Logger::Logger(std::unique_ptr<LogSink> sink)
    : m_sink(std::move(sink)),
      subsystem(QStringLiteral("com.kestrelmoor.Quillora")),
      audioLogger(m_sink.get(), subsystem, QStringLiteral("Audio")),
      keyboardLogger(m_sink.get(), subsystem, QStringLiteral("Keyboard")),
      transcriptionLogger(m_sink.get(), subsystem, QStringLiteral("Transcription")),
      generalLogger(m_sink.get(), subsystem, QStringLiteral("General"))
{
}

static QString levelName(int level)
{
    // Levels 1 to 5 get names; any other value reads back as OTHER.
    switch (level) {
    case 1: return QStringLiteral("DEBUG");
    case 2: return QStringLiteral("INFO");
    case 3: return QStringLiteral("NOTICE");
    case 4: return QStringLiteral("ERROR");
    case 5: return QStringLiteral("FAULT");
    default: return QStringLiteral("OTHER");
    }
}

QString Logger::exportLogs(int lastMinutes) const
{
    if (!m_sink)
        return QStringLiteral("[Could not access log store]");
    // With lastMinutes 5 the window starts 300 seconds before now; widening to qint64 first keeps
    // a large minute count from overflowing int.
    const QDateTime since = QDateTime::currentDateTime().addSecs(-qint64(lastMinutes) * 60);
    const LogSink::ReadResult result = m_sink->readSince(since);
    // A missing sink and an unopenable store give the same text; only a failed read differs.
    if (result.error == LogSink::ReadError::CannotOpen)
        return QStringLiteral("[Could not access log store]");
    if (result.error == LogSink::ReadError::CannotRead)
        return QStringLiteral("[Could not retrieve log entries]");

    QStringList lines;
    for (const LogEntry &entry : result.entries) {
        // Entries of other subsystems in the same store are skipped.
        if (entry.subsystem != subsystem)
            continue;
        // Local wall-clock time of day; the C locale keeps the digits ASCII whatever the user's locale.
        const QString time = QLocale::c().toString(entry.time.toLocalTime().time(), QStringLiteral("HH:mm:ss.zzz"));
        // A line reads like "[14:03:07.250] [ERROR] [Audio] text".
        lines << QStringLiteral("[%1] [%2] [%3] %4").arg(time, levelName(entry.level), entry.category, entry.message);
    }
    // An empty window is not an error: the text names the minute count instead.
    if (lines.isEmpty())
        return QStringLiteral("[No logs found in the last %1 minutes]").arg(lastMinutes);
    return lines.join(QLatin1Char('\n'));
}

} // namespace quillora
