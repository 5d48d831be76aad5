#pragma once

#include "platform/LogSink.h"

#include <QMutex>
#include <QStringList>

namespace quillora::test {

// Keeps every line in memory so tests can assert what was logged, in order.
class MemoryLogSink final : public LogSink {
public:
    struct Line {
        LogLevel level;
        QString subsystem;
        QString category;
        QString message;
    };

    void write(LogLevel level, const QString &subsystem, const QString &category, const QString &message) override
    {
        QMutexLocker lock(&m_mutex);
        m_lines.append({level, subsystem, category, message});
    }
    ReadResult readSince(const QDateTime &) override { return {std::nullopt, {}}; }

    QList<Line> lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    QStringList messages() const
    {
        QStringList out;
        for (const Line &line : lines())
            out << line.message;
        return out;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    mutable QMutex m_mutex;
    QList<Line> m_lines;
};

// "debug", "info", "default" or "error": how tests spell a level in expected traces.
inline QString levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QStringLiteral("debug");
    case LogLevel::Info:
        return QStringLiteral("info");
    case LogLevel::Default:
        return QStringLiteral("default");
    case LogLevel::Error:
        return QStringLiteral("error");
    }
    return QStringLiteral("?");
}

// The sink behind the shared logger in a test process (installed on first call).
MemoryLogSink &sharedLogSink();

} // namespace quillora::test
