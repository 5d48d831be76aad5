#pragma once

#include "platform/LogSink.h"

#include <QString>

#include <memory>

namespace quillora {

// A handle for one category; copies are cheap and usable from any thread.
class LogHandle final {
public:
    LogHandle(LogSink *sink, QString subsystem, QString category);

    void debug(const QString &message) const { write(LogLevel::Debug, message); }
    void info(const QString &message) const { write(LogLevel::Info, message); }
    // The platform's "default" level (reads back as NOTICE).
    void notice(const QString &message) const { write(LogLevel::Default, message); }
    void error(const QString &message) const { write(LogLevel::Error, message); }
    void write(LogLevel level, const QString &message) const;

    const QString &category() const { return m_category; }

private:
    LogSink *m_sink;
    QString m_subsystem;
    QString m_category;
};

class Logger final {
    // Declared first: the handles below are built over it.
    std::unique_ptr<LogSink> m_sink;

public:
    static Logger &shared();
    // Makes the shared logger write to `sink`; only before the first use of shared() (tests).
    static void installShared(std::unique_ptr<LogSink> sink);

    // For tests: a logger over a given sink.
    explicit Logger(std::unique_ptr<LogSink> sink);

    const QString subsystem;
    const LogHandle audioLogger;
    const LogHandle keyboardLogger;
    const LogHandle transcriptionLogger;
    const LogHandle generalLogger;

    // This process's entries of `subsystem` from the last `lastMinutes` minutes, one line each.
    QString exportLogs(int lastMinutes) const;

    LogSink *sink() const { return m_sink.get(); }
};

} // namespace quillora
