/*
 * Identifies the processes that may hand the program keys. compositorPid connects to the Wayland
 * display socket and asks the kernel for the process at the other end, without sending any bytes.
 * runsProgram compares a process's executable with a file by device and inode, so different paths
 * or links to the same file still match. Each function answers 0 or false on any failure.
 */
#include "platform/linux/session/SessionPeers.h"

#include <QFile>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillora {

qint64 SessionPeers::compositorPid(const QProcessEnvironment &environment)
{
    QString path = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    if (path.isEmpty())
        return 0;
    // A relative name is taken inside XDG_RUNTIME_DIR: "wayland-0" becomes
    // "$XDG_RUNTIME_DIR/wayland-0".
    if (!path.startsWith(QLatin1Char('/')))
        path = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + path;
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The sun_path buffer starts zeroed, so rejecting sizes that reach its length leaves room for
    // the terminating zero.
    if (encoded.size() >= qsizetype(sizeof(address.sun_path)))
        return 0;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    // SOCK_CLOEXEC keeps the descriptor from leaking into any child process started meanwhile.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    qint64 pid = 0;
    // Only connected, never spoken to: the peer's credentials are the kernel's.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0) {
        ucred peer{};
        socklen_t size = sizeof(peer);
        // On failure pid stays 0, the same answer as no compositor.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
            pid = peer.pid;
    }
    ::close(fd);
    return pid;
}

bool SessionPeers::runsProgram(qint64 pid, const QString &program)
{
    // A missing pid or an empty program can never match.
    if (pid <= 0 || program.isEmpty())
        return false;
    struct stat running{};
    struct stat file{};
    // stat follows the /proc exe link to the running executable; a process that has ended fails
    // stat and gives false.
    const QByteArray exe = "/proc/" + QByteArray::number(pid) + "/exe";
    return ::stat(exe.constData(), &running) == 0 && ::stat(QFile::encodeName(program).constData(), &file) == 0
           && running.st_dev == file.st_dev && running.st_ino == file.st_ino;
}

} // namespace quillora
