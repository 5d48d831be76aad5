/*
 * Mounts a size-limited tmpfs over a folder so a test meets a file system that really runs out of
 * space, and unmounts it on destruction. fill() grows one hidden filler file until writes fail
 * with ENOSPC, then trims whole pages back; empty() deletes that file.
 */
#include "SmallFileSystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora::test {

SmallFileSystem::SmallFileSystem(const QString &folder, qint64 size)
    : m_folder(folder), m_filler(QDir(folder).filePath(QStringLiteral(".filler")))
{
    if (!QDir().mkpath(folder)) {
        m_why = "cannot make the folder " + QFile::encodeName(folder);
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        m_why = "cannot mount a tmpfs (" + QByteArray(std::strerror(errno)) + "): the test must run as root";
        return;
    }
    m_mounted = true;
}

SmallFileSystem::~SmallFileSystem()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

bool SmallFileSystem::fill(qint64 room)
{
    const int fd = ::open(QFile::encodeName(m_filler).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray page(4096, 'f');
    ssize_t written = 0;
    // Writes 4096-byte pages until a write returns 0 or fails; a partial final write still counts
    // as progress.
    while ((written = ::write(fd, page.constData(), size_t(page.size()))) > 0) {
    }
    // Not a byte more fits: a one-byte write says so too.
    bool full = written < 0 && errno == ENOSPC && ::write(fd, "f", 1) < 0 && errno == ENOSPC;
    struct stat info {};
    if (full && room > 0) {
        // Room is rounded up to whole pages: room 5000 gives (5000 + 4095) / 4096 = 2 pages, so
        // 8192 bytes are truncated away.
        const off_t pages = (room + page.size() - 1) / page.size();
        full = ::fstat(fd, &info) == 0 && info.st_size >= pages * page.size()
               && ::ftruncate(fd, info.st_size - pages * page.size()) == 0;
    }
    ::close(fd);
    return full;
}

bool SmallFileSystem::empty()
{
    // False when there is no filler, e.g. empty() before any fill().
    return QFile::remove(m_filler);
}

} // namespace quillora::test
