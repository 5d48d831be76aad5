#pragma once

#include "platform/LogSink.h"

#include <QByteArray>

namespace quillora {

// Writes to the systemd journal and reads this process's entries back from it.
//
// Each entry carries MESSAGE, PRIORITY (debug 7, info 6, default 5 = notice, error 3),
// SYSLOG_IDENTIFIER (the executable's name) and two fields of our own, so that
// `journalctl QUILLORA_SUBSYSTEM=com.kestrelmoor.Quillora QUILLORA_CATEGORY=Audio` finds them:
//   QUILLORA_SUBSYSTEM  the subsystem the line was written under
//   QUILLORA_CATEGORY   its category
class JournalLogSink final : public LogSink {
public:
    static constexpr const char *SubsystemField = "QUILLORA_SUBSYSTEM";
    static constexpr const char *CategoryField = "QUILLORA_CATEGORY";

    JournalLogSink();

    void write(LogLevel level, const QString &subsystem, const QString &category,
               const QString &message) override;
    // Entries of this process (its pid, this boot, since it started) from `since` on, in the
    // journal's order. Lines just written may take journald a moment to make readable.
    ReadResult readSince(const QDateTime &since) override;

    static int priorityFor(LogLevel level);
    // Syslog priority -> the numbering of LogEntry::level; -1 (none) and unused priorities -> 0.
    static int levelForPriority(int priority);

private:
    QByteArray m_identifier;
};

} // namespace quillora
