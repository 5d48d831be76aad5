#pragma once

#include "platform/LogSink.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

namespace quillora {

// The log for systems without a journal: one line per entry appended to a file, kept to a
// bounded size by rotating into "<file>.1" (one older generation).
//
// Line format, fields separated by a tab, the line ended by a line feed:
//   time      UTC, ISO 8601 with milliseconds: 2024-03-10T20:05:09.007Z
//   pid       decimal
//   run id    16 hex digits drawn once per process, so a reused pid is not taken for ours
//   level     debug | info | notice | error
//   subsystem, category, message   UTF-8; backslash, tab, line feed and carriage return are
//             written as \\, \t, \n, \r, the other control bytes as \xHH, so any text stays
//             on its line. A message too long for the size bound is cut at a character.
// Writers hold an flock on the file while they append or rotate, so lines of several threads
// and processes never tear and rotation never loses a generation.
class FileLogSink final : public LogSink {
public:
    static constexpr qint64 DefaultMaxBytes = 2 * 1024 * 1024;

    // $XDG_STATE_HOME/quillora/quillora.log, or ~/.local/state/quillora/quillora.log.
    static QString defaultPath();

    explicit FileLogSink(QString path = defaultPath(), qint64 maxBytes = DefaultMaxBytes);

    void write(LogLevel level, const QString &subsystem, const QString &category,
               const QString &message) override;
    // This process's entries since `since` from the rotated file, then the current one.
    // A missing file has no entries; one that cannot be opened is CannotOpen.
    ReadResult readSince(const QDateTime &since) override;

    QString path() const { return m_path; }
    QString rotatedPath() const { return m_path + QStringLiteral(".1"); }

private:
    int openLocked(int flags, int lockOperation) const;
    QByteArray formatLine(LogLevel level, const QString &subsystem, const QString &category,
                          const QString &message) const;

    QMutex m_mutex;
    const QString m_path;
    const QByteArray m_nativePath;
    const QByteArray m_nativeRotatedPath;
    const qint64 m_maxBytes;
};

} // namespace quillora
