#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

class QSocketNotifier;

namespace quillora {

// One keyboard's key events, read from its evdev file descriptor (struct input_event records)
// as they come, never grabbed: the keys of interest that are down now. Events count per frame
// (at each SYN_REPORT); autorepeats (value 2) change nothing; after a SYN_DROPPED the rest of
// the frame is dropped and the keys down are asked of the device. Main thread.
class EvdevKeyboardReader final : public QObject {
    Q_OBJECT
public:
    // The keys down on the device now, by evdev code; nothing when it cannot tell.
    using KeysDown = std::function<std::optional<QSet<int>>()>;
    // Whether a key code is one to follow; the others are read and forgotten.
    using Watched = std::function<bool(int code)>;

    // Takes over `fd` (made non-blocking here) and closes it when done. The keys down at the
    // start count from the start, without a change being told.
    EvdevKeyboardReader(int fd, KeysDown keysDown, Watched watched, QObject *parent = nullptr);
    ~EvdevKeyboardReader() override;

    const QSet<int> &heldKeys() const { return m_held; }
    // The device is gone (unplugged) or can no longer be read; its keys count as up.
    bool hasEnded() const { return m_fd < 0; }

Q_SIGNALS:
    void heldKeysChanged();
    void ended();

private:
    void readAvailable();
    void handle(quint16 type, quint16 code, qint32 value);
    void resynchronise();
    void end();

    int m_fd;
    KeysDown m_keysDown;
    Watched m_watched;
    QSocketNotifier *m_notifier = nullptr;
    // Bytes of an event record not complete yet (a pipe may hand one over in pieces).
    QByteArray m_partial;
    QSet<int> m_held;
    // The frame being read: the keys down once it is reported.
    QSet<int> m_frame;
    bool m_dropping = false;
};

} // namespace quillora
