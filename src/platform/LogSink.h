#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace quillora {

// Levels a caller can write. Fault is never written by this system.
enum class LogLevel { Debug, Info, Default, Error };

// One entry read back from a sink. `level` uses the store's numbering:
// 1 debug, 2 info, 3 notice (the default level), 4 error, 5 fault, 0 undefined.
struct LogEntry {
    QDateTime time;
    int level = 0;
    QString subsystem; // empty when the entry carries none
    QString category;
    QString message;
};

// Where log lines go, and how this process's lines are read back for the export.
// write() must be safe from any thread and must never fail to the caller.
class LogSink {
public:
    enum class ReadError { CannotOpen, CannotRead };
    struct ReadResult {
        std::optional<ReadError> error;
        QList<LogEntry> entries; // this process's entries since the given time, oldest first
    };

    virtual ~LogSink() = default;
    virtual void write(LogLevel level, const QString &subsystem, const QString &category,
                       const QString &message) = 0;
    virtual ReadResult readSince(const QDateTime &since) = 0;
};

} // namespace quillora
