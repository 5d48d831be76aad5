/*
 * Turns SIGTERM and SIGINT into a Qt signal through a socket pair. The handler writes the signal
 * number as one byte. A QSocketNotifier on the other end reads it in the event loop and emits
 * terminationRequested. The pair is global because the handler cannot reach the object. A second
 * object made while one is active installs nothing.
 */
#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillora {

namespace {

// -1 while no object is active.
int g_pipe[2] = {-1, -1};
constexpr int Watched[] = {SIGTERM, SIGINT};

extern "C" void onTerminationSignal(int signalNumber)
{
    // write may change errno, and the interrupted code may still be reading it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full buffer drops the byte rather than block.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    // When an object is already active or socketpair fails, nothing is installed and isActive()
    // stays false.
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    // The handler must never block, even if the loop falls behind.
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        if (::read(g_pipe[0], &byte, 1) == 1)
            Q_EMIT terminationRequested(byte);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls restart instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : Watched)
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    // Defaults come back before the sockets close, so a late signal cannot write to a closed
    // descriptor.
    for (const int signalNumber : Watched)
        ::signal(signalNumber, SIG_DFL);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    // Lets a later object install the handlers again.
    g_pipe[0] = g_pipe[1] = -1;
}

} // namespace quillora
