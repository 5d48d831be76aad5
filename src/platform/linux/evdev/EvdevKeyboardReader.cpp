/*
 * Reads one keyboard's input_event records from a non-blocking descriptor whenever the socket
 * notifier fires, keeping partial records for the next read. Presses and releases of watched codes
 * build a pending frame, which becomes the held set only at SYN_REPORT, with heldKeysChanged
 * emitted when it differs. After a SYN_DROPPED, events are ignored until the next report, which
 * rebuilds the frame from the device's key state. At end of file or a read error, end() closes the
 * descriptor, empties the held keys and emits ended.
 */
#include "platform/linux/evdev/EvdevKeyboardReader.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

namespace quillora {

EvdevKeyboardReader::EvdevKeyboardReader(int fd, KeysDown keysDown, Watched watched, QObject *parent)
    : QObject(parent), m_fd(fd), m_keysDown(std::move(keysDown)), m_watched(std::move(watched))
{
    // Non-blocking so that readAvailable can read until EAGAIN and then return to the event loop;
    // if F_GETFL fails the flags are left alone.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    if (m_keysDown) {
        if (const std::optional<QSet<int>> down = m_keysDown()) {
            for (int code : *down) {
                if (m_watched(code))
                    m_held.insert(code);
            }
        }
    }
    // The frame starts equal to the held set, so the first report emits nothing unless a key
    // changed after construction.
    m_frame = m_held;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EvdevKeyboardReader::readAvailable);
}

EvdevKeyboardReader::~EvdevKeyboardReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void EvdevKeyboardReader::readAvailable()
{
    char buffer[64 * sizeof(input_event)];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // 0: the writer went away; ENODEV: the device was unplugged.
        if (got <= 0) {
            end();
            return;
        }
        m_partial.append(buffer, int(got));
        qsizetype used = 0;
        // Only whole records are taken: with 24-byte records, 30 bytes buffered give one event and
        // leave 6 bytes for the next read.
        while (m_partial.size() - used >= qsizetype(sizeof(input_event))) {
            input_event event;
            std::memcpy(&event, m_partial.constData() + used, sizeof(event));
            used += sizeof(event);
            handle(event.type, event.code, event.value);
            if (m_fd < 0)
                return;
        }
        m_partial.remove(0, used);
    }
}

void EvdevKeyboardReader::handle(quint16 type, quint16 code, qint32 value)
{
    if (type == EV_SYN && code == SYN_DROPPED) {
        // The kernel's buffer overflowed: what follows up to the next report is incomplete.
        m_dropping = true;
        return;
    }
    if (type == EV_SYN && code == SYN_REPORT) {
        if (m_dropping) {
            m_dropping = false;
            resynchronise();
        }
        // Only the state at a report counts, so a press and release inside one frame emit nothing.
        if (m_frame != m_held) {
            m_held = m_frame;
            Q_EMIT heldKeysChanged();
        }
        return;
    }
    if (m_dropping || type != EV_KEY || !m_watched(code))
        return;
    if (value == 1)
        m_frame.insert(code);
    else if (value == 0)
        m_frame.remove(code);
    // 2: the key repeats while held.
}

void EvdevKeyboardReader::resynchronise()
{
    m_frame.clear();
    // A device that cannot tell its keys has them all up: a key stuck down would be worse.
    const std::optional<QSet<int>> down = m_keysDown ? m_keysDown() : std::nullopt;
    if (!down)
        return;
    for (int code : *down) {
        if (m_watched(code))
            m_frame.insert(code);
    }
}

void EvdevKeyboardReader::end()
{
    // The notifier is disabled before the descriptor is closed so it stops watching that number.
    // The held keys are emptied and announced before ended is emitted, so listeners see the keys
    // up first.
    m_notifier->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    m_frame.clear();
    const bool hadKeys = !m_held.isEmpty();
    m_held.clear();
    if (hadKeys)
        Q_EMIT heldKeysChanged();
    Q_EMIT ended();
}

} // namespace quillora
