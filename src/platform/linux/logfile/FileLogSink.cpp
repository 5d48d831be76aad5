#include "platform/linux/logfile/FileLogSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {

namespace {

constexpr int FieldCount = 7;

// Drawn once per process and shared by every sink in it, so all of the process's lines are
// read back while those of an earlier process with the same pid are not.
const QByteArray &runId()
{
    static const QByteArray id =
        QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
    return id;
}

QByteArray levelWord(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return QByteArrayLiteral("debug");
    case LogLevel::Info: return QByteArrayLiteral("info");
    case LogLevel::Default: return QByteArrayLiteral("notice");
    case LogLevel::Error: return QByteArrayLiteral("error");
    }
    return QByteArrayLiteral("notice");
}

int levelNumber(const QByteArray &word)
{
    if (word == "debug")
        return 1;
    if (word == "info")
        return 2;
    if (word == "notice")
        return 3;
    if (word == "error")
        return 4;
    if (word == "fault")
        return 5;
    return 0;
}

// Appends `text` as UTF-8 with no tab, line break or other control byte left, stopping before
// the first character that would take `out` past `limit` bytes (a character is never split).
void appendEscaped(QByteArray &out, const QString &text, qsizetype limit)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size();) {
        const uchar c = uchar(utf8.at(i));
        char piece[4];
        qsizetype length = 0;
        qsizetype consumed = 1;
        bool raw = false;
        if (c == '\\' || c == '\t' || c == '\n' || c == '\r') {
            piece[0] = '\\';
            piece[1] = c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
            length = 2;
        } else if (c < 0x20 || c == 0x7f) {
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = hex[c >> 4];
            piece[3] = hex[c & 0xf];
            length = 4;
        } else {
            consumed = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
            consumed = std::min(consumed, utf8.size() - i);
            length = consumed;
            raw = true;
        }
        if (out.size() + length > limit)
            return;
        if (raw)
            out.append(utf8.constData() + i, consumed);
        else
            out.append(piece, length);
        i += consumed;
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QString unescaped(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c != '\\' || i + 1 == field.size()) {
            out.append(c);
            continue;
        }
        const char next = field.at(i + 1);
        if (next == '\\' || next == 't' || next == 'n' || next == 'r') {
            out.append(next == '\\' ? '\\' : next == 't' ? '\t' : next == 'n' ? '\n' : '\r');
            ++i;
        } else if (next == 'x' && i + 3 < field.size() && hexValue(field.at(i + 2)) >= 0
                   && hexValue(field.at(i + 3)) >= 0) {
            out.append(char(hexValue(field.at(i + 2)) * 16 + hexValue(field.at(i + 3))));
            i += 3;
        } else {
            out.append(c); // not ours: keep it as it stands
        }
    }
    return QString::fromUtf8(out);
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool readAll(int fd, QByteArray &out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, n);
    }
}

// The state directory may not exist yet; ours is private to the user.
bool ensureParentDirectory(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (QFileInfo::exists(dir))
        return true;
    if (!QDir().mkpath(dir))
        return false;
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

void appendEntries(QList<LogEntry> &out, const QByteArray &data, const QDateTime &since)
{
    const QByteArray pid = QByteArray::number(qint64(getpid()));
    for (const QByteArray &line : data.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != FieldCount || fields.at(1) != pid || fields.at(2) != runId())
            continue;
        const QDateTime time = QDateTime::fromString(QString::fromLatin1(fields.at(0)), Qt::ISODateWithMs);
        if (!time.isValid() || (since.isValid() && time < since))
            continue;
        out.append({time, levelNumber(fields.at(3)), unescaped(fields.at(4)), unescaped(fields.at(5)),
                    unescaped(fields.at(6))});
    }
}

} // namespace

QString FileLogSink::defaultPath()
{
    // Relative values are to be ignored, as for every XDG base directory.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/quillora/quillora.log");
}

FileLogSink::FileLogSink(QString path, qint64 maxBytes)
    : m_path(std::move(path)),
      m_nativePath(QFile::encodeName(m_path)),
      m_nativeRotatedPath(QFile::encodeName(rotatedPath())),
      m_maxBytes(maxBytes)
{
}

// Opens the current file and locks it, making sure the lock is on the file that the path names
// now and not on one another process has just rotated away. -1 with errno on failure.
int FileLogSink::openLocked(int flags, int lockOperation) const
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = ::open(m_nativePath.constData(), flags | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ENOENT && (flags & O_CREAT) && ensureParentDirectory(m_path))
            fd = ::open(m_nativePath.constData(), flags | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        int locked;
        do {
            locked = ::flock(fd, lockOperation);
        } while (locked != 0 && errno == EINTR);
        struct stat opened {}, named {};
        if (locked != 0 || ::fstat(fd, &opened) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        if (!S_ISREG(opened.st_mode)) {
            ::close(fd);
            errno = EISDIR;
            return -1;
        }
        if (::stat(m_nativePath.constData(), &named) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

QByteArray FileLogSink::formatLine(LogLevel level, const QString &subsystem, const QString &category,
                                   const QString &message) const
{
    QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
    line += '\t' + QByteArray::number(qint64(getpid())) + '\t' + runId() + '\t' + levelWord(level) + '\t';
    // Everything, the line feed included, stays within the size bound: an oversized message is cut.
    const qsizetype limit = std::max<qsizetype>(m_maxBytes - 1, line.size() + 2);
    appendEscaped(line, subsystem, limit - 2);
    line += '\t';
    appendEscaped(line, category, limit - 1);
    line += '\t';
    appendEscaped(line, message, limit);
    line += '\n';
    return line;
}

void FileLogSink::write(LogLevel level, const QString &subsystem, const QString &category,
                        const QString &message)
{
    QMutexLocker lock(&m_mutex);
    // Each pass either appends or rotates; another writer may rotate in between, hence the bound.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = openLocked(O_WRONLY | O_APPEND | O_CREAT, LOCK_EX);
        if (fd < 0)
            return; // logging never fails to the caller
        const auto closeFile = qScopeGuard([fd] { ::close(fd); });
        // Stamped under the lock, so the file's order is the order of time.
        const QByteArray line = formatLine(level, subsystem, category, message);
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return;
        if (st.st_size > 0 && st.st_size + line.size() > m_maxBytes) {
            // Renamed while we hold the lock: other writers see the path moved and reopen.
            if (::rename(m_nativePath.constData(), m_nativeRotatedPath.constData()) != 0
                && ::ftruncate(fd, 0) != 0)
                return; // neither rotated nor emptied: drop the line rather than grow past the bound
            continue;
        }
        writeAll(fd, line);
        return;
    }
}

LogSink::ReadResult FileLogSink::readSince(const QDateTime &since)
{
    // The shared lock on the current file keeps writers from rotating while both are read.
    const int current = openLocked(O_RDONLY, LOCK_SH);
    if (current < 0 && errno != ENOENT)
        return {ReadError::CannotOpen, {}};
    const auto closeCurrent = qScopeGuard([current] {
        if (current >= 0)
            ::close(current);
    });

    QByteArray older;
    const int rotated = ::open(m_nativeRotatedPath.constData(), O_RDONLY | O_CLOEXEC);
    if (rotated < 0 && errno != ENOENT)
        return {ReadError::CannotOpen, {}};
    if (rotated >= 0) {
        const auto closeRotated = qScopeGuard([rotated] { ::close(rotated); });
        struct stat st {};
        if (::fstat(rotated, &st) != 0 || !S_ISREG(st.st_mode))
            return {ReadError::CannotOpen, {}};
        if (!readAll(rotated, older))
            return {ReadError::CannotRead, {}};
    }
    QByteArray newer;
    if (current >= 0 && !readAll(current, newer))
        return {ReadError::CannotRead, {}};

    ReadResult result;
    appendEntries(result.entries, older, since);
    appendEntries(result.entries, newer, since);
    return result;
}

} // namespace quillora
