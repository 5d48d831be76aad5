#include "foundation/FileReplacement.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillora {

namespace {

// The file a chain of links ends at; the path itself when it is no link or the chain does
// not end.
QString resolvedTarget(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

// Makes the rename itself durable; the file is in place either way, so a failure here
// changes nothing that can be undone.
void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

FileReplacement::FileReplacement(const QString &path) : m_target(QFile::encodeName(resolvedTarget(path))) {}

FileReplacement::~FileReplacement()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
}

std::optional<QString> FileReplacement::fail(int error)
{
    m_failure = QString::fromLocal8Bit(std::strerror(error));
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(m_temporary.constData());
        m_temporary.clear();
    }
    return m_failure;
}

std::optional<QString> FileReplacement::open()
{
    if (m_failure)
        return m_failure;
    // The rename would replace a file this process was not given to write.
    if (::faccessat(AT_FDCWD, m_target.constData(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return fail(errno);
    const qsizetype slash = m_target.lastIndexOf('/');
    QByteArray pattern = m_target.left(slash + 1) + '.' + m_target.mid(slash + 1) + ".XXXXXX.part";
    const int fd = ::mkostemps(pattern.data(), 5, O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    m_fd = fd;
    m_temporary = pattern;
    if (::fchmod(m_fd, S_IRUSR | S_IWUSR) != 0)
        return fail(errno);
    return std::nullopt;
}

std::optional<QString> FileReplacement::write(const QByteArray &bytes)
{
    if (m_failure)
        return m_failure;
    if (m_fd < 0)
        return fail(EBADF);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail(written < 0 ? errno : EIO);
        done += written;
    }
    return std::nullopt;
}

std::optional<QString> FileReplacement::sync()
{
    if (m_failure || m_synced)
        return m_failure;
    if (m_fd < 0)
        return fail(EBADF);
    // A file system that allocates late (NFS, one with quotas) tells of a full disk here.
    if (::fsync(m_fd) != 0)
        return fail(errno);
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        return fail(errno);
    m_synced = true;
    return std::nullopt;
}

std::optional<QString> FileReplacement::commit()
{
    if (const std::optional<QString> failure = sync())
        return failure;
    // rename(2), not QFile::rename: that one falls back to copying.
    if (::rename(m_temporary.constData(), m_target.constData()) != 0)
        return fail(errno);
    m_committed = true;
    const qsizetype slash = m_target.lastIndexOf('/');
    syncFolder(slash < 0 ? QByteArrayLiteral(".") : m_target.left(slash + 1));
    return std::nullopt;
}

std::optional<QString> FileReplacement::replace(const QString &path, const QByteArray &bytes)
{
    FileReplacement file(path);
    if (std::optional<QString> failure = file.open())
        return failure;
    if (std::optional<QString> failure = file.write(bytes))
        return failure;
    return file.commit();
}

} // namespace quillora
