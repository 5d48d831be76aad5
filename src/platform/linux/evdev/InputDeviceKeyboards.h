#pragma once

#include "platform/linux/evdev/EvdevKeyboardReader.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class QSocketNotifier;

namespace quillora {

// Every keyboard among the input devices (the event files of /dev/input), read as they type
// and never grabbed, hot-plugged ones too: the folder is watched, and a device the user may
// only read once udev has set its permissions is opened then. Main thread.
class InputDeviceKeyboards final : public QObject {
    Q_OBJECT
public:
    // How an opened device file is looked at.
    struct DeviceProbe {
        // Whether it has a key to follow.
        std::function<bool(int fd)> isKeyboard;
        // Its keys down now, by code; nothing when it cannot tell.
        std::function<std::optional<QSet<int>>(int fd)> keysDown;
    };
    // The kernel's answers through libevdev (capability and key-state requests on the device).
    static DeviceProbe evdevProbe(EvdevKeyboardReader::Watched watched);

    struct Survey {
        int devices = 0;   // event files
        int keyboards = 0; // of them, keyboards this user can read
        int forbidden = 0; // of them, those this user may not read
    };
    // The event files of `folder` now.
    static Survey survey(const QString &folder, const DeviceProbe &probe);

    InputDeviceKeyboards(QString folder, EvdevKeyboardReader::Watched watched, DeviceProbe probe,
                         QObject *parent = nullptr);
    ~InputDeviceKeyboards() override;

    // Starts reading every keyboard there is and any that comes; false when the folder cannot
    // be watched (nothing is read then).
    bool start();
    // Closes every device.
    void stop();
    bool isRunning() const { return m_inotify >= 0; }

    // The followed keys down on any keyboard now.
    QSet<int> heldKeys() const;
    int keyboardCount() const { return int(m_readers.size()); }

Q_SIGNALS:
    void heldKeysChanged();
    void keyboardsChanged();

private:
    void scan();
    void readNotifications();
    void open(const QString &name);
    void close(const QString &name);

    QString m_folder;
    EvdevKeyboardReader::Watched m_watched;
    DeviceProbe m_probe;
    int m_inotify = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::map<QString, EvdevKeyboardReader *> m_readers;
};

} // namespace quillora
