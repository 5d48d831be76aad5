/*
 * Keeps one EvdevKeyboardReader per keyboard event file of a folder, keyed by file name. start()
 * sets an inotify watch on the folder and then scans it. Later notifications open files that
 * appear or change attributes and close files deleted or moved away; a queue overflow triggers a
 * rescan. A file is kept only when the probe finds a watched key on it. Readers have this object
 * as parent; stop() deletes them and close() deletes them later. heldKeys() is the union over all
 * readers, and changes to it or to the reader set are signalled.
 */
#include "platform/linux/evdev/InputDeviceKeyboards.h"

#include <QDir>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace quillora {

namespace {

bool isEventFile(const QString &name)
{
    return name.startsWith(QLatin1String("event"));
}

int openDevice(const QString &path)
{
    // Read only: the device keeps delivering to the compositor; it is never grabbed.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

InputDeviceKeyboards::DeviceProbe InputDeviceKeyboards::evdevProbe(EvdevKeyboardReader::Watched watched)
{
    DeviceProbe probe;
    // libevdev only reads capabilities here; libevdev_free leaves the descriptor open for the
    // caller to close.
    probe.isKeyboard = [watched](int fd) {
        libevdev *device = nullptr;
        if (libevdev_new_from_fd(fd, &device) < 0)
            return false;
        bool found = false;
        if (libevdev_has_event_type(device, EV_KEY)) {
            // Stops at the first code that is both watched and reported, so a device counts only
            // if it has at least one watched key.
            for (int code = 0; code <= KEY_MAX && !found; ++code)
                found = watched(code) && libevdev_has_event_code(device, EV_KEY, unsigned(code));
        }
        libevdev_free(device);
        return found;
    };
    probe.keysDown = [watched](int fd) -> std::optional<QSet<int>> {
        libevdev *device = nullptr;
        if (libevdev_new_from_fd(fd, &device) < 0)
            return std::nullopt;
        QSet<int> down;
        for (int code = 0; code <= KEY_MAX; ++code) {
            // A value of 1 is a key down in the state libevdev read from the kernel when the
            // handle was made.
            if (watched(code) && libevdev_get_event_value(device, EV_KEY, unsigned(code)) == 1)
                down.insert(code);
        }
        libevdev_free(device);
        return down;
    };
    return probe;
}

InputDeviceKeyboards::Survey InputDeviceKeyboards::survey(const QString &folder, const DeviceProbe &probe)
{
    Survey survey;
    // QDir::System is needed to list device nodes, which are not regular files.
    const QStringList names = QDir(folder).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!isEventFile(name))
            continue;
        // Every event file counts, so those that fail to open for reasons other than permission
        // are in neither keyboards nor forbidden.
        ++survey.devices;
        const int fd = openDevice(folder + QLatin1Char('/') + name);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM)
                ++survey.forbidden;
            continue;
        }
        if (probe.isKeyboard(fd))
            ++survey.keyboards;
        ::close(fd);
    }
    return survey;
}

InputDeviceKeyboards::InputDeviceKeyboards(QString folder, EvdevKeyboardReader::Watched watched, DeviceProbe probe,
                                           QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_watched(std::move(watched)), m_probe(std::move(probe))
{
}

InputDeviceKeyboards::~InputDeviceKeyboards()
{
    stop();
}

bool InputDeviceKeyboards::start()
{
    // A second start() while running does nothing and reports success.
    if (m_inotify >= 0)
        return true;
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0)
        return false;
    // A device comes (created, then given its permissions by udev) and goes.
    if (::inotify_add_watch(m_inotify, QFile::encodeName(m_folder).constData(),
                            IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM)
        < 0) {
        ::close(m_inotify);
        m_inotify = -1;
        return false;
    }
    m_notifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InputDeviceKeyboards::readNotifications);
    // The scan runs after the watch is set, so a device created in between is seen by one or the
    // other; open() ignores names it already has.
    scan();
    return true;
}

void InputDeviceKeyboards::stop()
{
    if (m_inotify < 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_inotify);
    m_inotify = -1;
    // Taken before the readers are deleted, since heldKeys() reads them.
    const bool hadKeys = !heldKeys().isEmpty();
    for (auto &[name, reader] : m_readers)
        delete reader;
    m_readers.clear();
    if (hadKeys)
        Q_EMIT heldKeysChanged();
}

QSet<int> InputDeviceKeyboards::heldKeys() const
{
    QSet<int> held;
    for (const auto &[name, reader] : m_readers)
        held.unite(reader->heldKeys());
    return held;
}

void InputDeviceKeyboards::scan()
{
    const QStringList names = QDir(m_folder).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        open(name);
}

void InputDeviceKeyboards::readNotifications()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_inotify, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        // Records vary in length: the header plus len bytes of padded name.
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            // Events were lost, so the folder is scanned again to open any new devices. A reader
            // whose device vanished meanwhile closes itself when its read fails.
            if (event->mask & IN_Q_OVERFLOW) {
                scan();
                continue;
            }
            // Events about the watched folder itself carry no name.
            if (!event->len)
                continue;
            const QString name = QFile::decodeName(event->name);
            // IN_CREATE and IN_ATTRIB both lead here, so a file that could not be opened at
            // creation is tried again when its permissions change.
            if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                close(name);
            else
                open(name);
        }
    }
}

void InputDeviceKeyboards::open(const QString &name)
{
    if (!isEventFile(name) || m_readers.count(name))
        return;
    // Not readable yet (udev sets the permissions after the file appears): asked again then.
    const int fd = openDevice(m_folder + QLatin1Char('/') + name);
    if (fd < 0)
        return;
    if (!m_probe.isKeyboard(fd)) {
        ::close(fd);
        return;
    }
    auto *reader = new EvdevKeyboardReader(
        fd, [probe = m_probe.keysDown, fd] { return probe(fd); }, m_watched, this);
    m_readers.emplace(name, reader);
    connect(reader, &EvdevKeyboardReader::heldKeysChanged, this, &InputDeviceKeyboards::heldKeysChanged);
    // The name is captured so that the map entry is found again when the device ends.
    connect(reader, &EvdevKeyboardReader::ended, this, [this, name] { close(name); });
    Q_EMIT keyboardsChanged();
    // Keys already down on a keyboard that comes count from now on.
    if (!reader->heldKeys().isEmpty())
        Q_EMIT heldKeysChanged();
}

void InputDeviceKeyboards::close(const QString &name)
{
    const auto it = m_readers.find(name);
    if (it == m_readers.end())
        return;
    EvdevKeyboardReader *reader = it->second;
    // The entry is erased before heldKeysChanged is emitted, so heldKeys() no longer includes this
    // reader's keys.
    m_readers.erase(it);
    const bool hadKeys = !reader->heldKeys().isEmpty();
    // It may be the sender of the signal that got here.
    reader->disconnect(this);
    // Deleted later rather than now, since this may run during the reader's own emission.
    reader->deleteLater();
    Q_EMIT keyboardsChanged();
    if (hadKeys)
        Q_EMIT heldKeysChanged();
}

} // namespace quillora
