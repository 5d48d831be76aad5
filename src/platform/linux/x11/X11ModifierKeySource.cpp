#include "platform/linux/x11/X11ModifierKeySource.h"

#include "platform/linux/keys/FnKeySetting.h"
#include "platform/linux/keys/KeyMonitors.h"
#include "platform/linux/keys/ModifierKeysyms.h"
#include "platform/linux/session/DesktopFacts.h"
#include "platform/linux/session/SessionChoices.h"
#include "platform/linux/x11/SyntheticKeyLedger.h"

#include <QGuiApplication>
#include <QHash>
#include <QPlatformSurfaceEvent>
#include <QMetaObject>
#include <QSet>
#include <QSocketNotifier>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>

// Xlib's macros (None, Bool, Status, KeyPress, ...) clash with Qt names: include it last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

namespace quillora {

namespace {

bool g_xErrorSeen = false;

int recordXError(Display *, XErrorEvent *)
{
    g_xErrorSeen = true;
    return 0;
}

// Runs requests that can fail when a device or window vanishes meanwhile; Xlib's
// default handler would end the process on such an error.
template<typename Fn>
bool withXErrorsTrapped(Display *display, Fn &&fn)
{
    XSync(display, False);
    g_xErrorSeen = false;
    XErrorHandler previous = XSetErrorHandler(recordXError);
    fn();
    XSync(display, False);
    XSetErrorHandler(previous);
    return !g_xErrorSeen;
}

// Calls back when one of this process's windows gets its native window or is shown: a new
// window (a popup menu about to grab the keyboard) is then known before the server maps it.
class WindowCreationFilter final : public QObject {
public:
    explicit WindowCreationFilter(std::function<void()> onWindow) : m_onWindow(std::move(onWindow)) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool created = event->type() == QEvent::PlatformSurface
            && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                == QPlatformSurfaceEvent::SurfaceCreated;
        if ((created || event->type() == QEvent::Show) && watched->isWindowType())
            m_onWindow();
        return false;
    }

private:
    std::function<void()> m_onWindow;
};

} // namespace

struct X11ModifierKeySource::Connection {
    WarningHandler warningHandler;

    Display *display = nullptr;
    // The server lacks XInput 2.2: watching can never work on it, so it is not asked again.
    bool serverUnusable = false;
    bool hasXTest = false;
    int xiOpcode = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    KeyMonitors monitors;

    // Valid while monitors exist.
    KeySym fnKeySym = XK_Control_R;
    QSet<int> xtestDevices;
    // Held modifier keys by keycode, with the class they had when pressed: a release then
    // clears the right bit even if the keymap changed meanwhile. Only modifier keys and the
    // Fn key are ever stored.
    QHash<unsigned, quint64> heldKeys;
    quint64 flags = 0;
    FnKeySetting fnKeySetting;
    bool waylandWarned = false;
    QSet<Window> ownWindows;
    Window focusedOwnWindow = None;
    // Our window holding a keyboard grab (an open popup menu): keys go to it though the focus
    // stays where it was.
    Window grabbingOwnWindow = None;
    std::unique_ptr<WindowCreationFilter> windowFilter;

    ~Connection()
    {
        windowFilter.reset();
        notifier.reset();
        if (display)
            XCloseDisplay(display);
    }

    bool open()
    {
        if (display)
            return true;
        if (serverUnusable)
            return false;
        display = XOpenDisplay(nullptr);
        if (!display)
            return false; // no server (yet): asked again next time

        bool hasXI22 = false;
        int event = 0;
        int error = 0;
        if (XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error)) {
            int major = 2;
            int minor = 2;
            hasXI22 = XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
        }
        int major = 0;
        int minor = 0;
        hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor);
        if (!hasXI22) {
            XCloseDisplay(display);
            display = nullptr;
            serverUnusable = true;
            return false;
        }

        notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { drain(); });
        // A window of ours just took the focus: start following its focus changes now.
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QObject::connect(app, &QGuiApplication::focusWindowChanged, notifier.get(), [this] {
                syncOwnWindows();
                drainSoon();
            });
            windowFilter = std::make_unique<WindowCreationFilter>([this] { syncOwnWindows(); });
            app->installEventFilter(windowFilter.get());
        }
        return true;
    }

    void readFnKeySym()
    {
        fnKeySym = fnKeySetting.resolve([](const QByteArray &name) { return quint32(XStringToKeysym(name.constData())); },
                                        [this](quint32 sym) { return onKeyboard(KeySym(sym)); });
    }

    // Whether some key produces `sym` unshifted in the first group, as classify() reads keys.
    bool onKeyboard(KeySym sym) const
    {
        int minKeycode = 0;
        int maxKeycode = 0;
        XDisplayKeycodes(display, &minKeycode, &maxKeycode);
        for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
            if (XkbKeycodeToKeysym(display, KeyCode(keycode), 0, 0) == sym)
                return true;
        }
        return false;
    }

    quint64 classify(unsigned keycode) const
    {
        const KeySym sym = XkbKeycodeToKeysym(display, KeyCode(keycode), 0, 0);
        if (sym == NoSymbol)
            return 0;
        if (sym == fnKeySym)
            return ModifierFlag::Function;
        return modifierFlagOfKeysym(quint32(sym));
    }

    quint64 heldFlags() const
    {
        quint64 word = 0;
        for (quint64 bit : heldKeys)
            word |= bit;
        return word;
    }

    // The XTEST slave keyboards: xdotool's keys and ours both come from one of them.
    void refreshXTestDevices()
    {
        xtestDevices.clear();
        const Atom xtestProperty = XInternAtom(display, "XTEST Device", True);
        withXErrorsTrapped(display, [&] {
            int count = 0;
            XIDeviceInfo *devices = XIQueryDevice(display, XIAllDevices, &count);
            for (int i = 0; i < count; ++i) {
                const XIDeviceInfo &device = devices[i];
                if (device.use != XISlaveKeyboard && device.use != XIFloatingSlave)
                    continue;
                bool isXTest = device.name && QByteArray(device.name).endsWith("XTEST keyboard");
                if (!isXTest && xtestProperty != 0) {
                    Atom type = 0;
                    int format = 0;
                    unsigned long items = 0;
                    unsigned long after = 0;
                    unsigned char *data = nullptr;
                    if (XIGetProperty(display, device.deviceid, xtestProperty, 0, 1, False, AnyPropertyType, &type,
                                      &format, &items, &after, &data)
                            == Success
                        && data) {
                        isXTest = format == 8 && items > 0 && data[0] != 0;
                    }
                    if (data)
                        XFree(data);
                }
                if (isXTest)
                    xtestDevices.insert(device.deviceid);
            }
            if (devices)
                XIFreeDeviceInfo(devices);
        });
    }

    void selectEvents(bool on)
    {
        unsigned char keyBits[XIMaskLen(XI_LASTEVENT)] = {};
        unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) {
            XISetMask(keyBits, XI_RawKeyPress);
            XISetMask(keyBits, XI_RawKeyRelease);
            XISetMask(hierarchyBits, XI_HierarchyChanged);
        }
        XIEventMask masks[2];
        // Master devices only: each physical key arrives once, its slave named in sourceid.
        masks[0].deviceid = XIAllMasterDevices;
        masks[0].mask_len = sizeof(keyBits);
        masks[0].mask = keyBits;
        // Hierarchy changes are only delivered for XIAllDevices.
        masks[1].deviceid = XIAllDevices;
        masks[1].mask_len = sizeof(hierarchyBits);
        masks[1].mask = hierarchyBits;
        XISelectEvents(display, DefaultRootWindow(display), masks, 2);
        XFlush(display);
    }

    // Keys already down when watching starts count from the start.
    void seedHeldKeys()
    {
        heldKeys.clear();
        char keys[32] = {};
        XQueryKeymap(display, keys);
        for (unsigned keycode = 8; keycode < 256; ++keycode) {
            if (!(keys[keycode / 8] & (1 << (keycode % 8))))
                continue;
            if (const quint64 bit = classify(keycode))
                heldKeys.insert(keycode, bit);
        }
        flags = heldFlags();
    }

    void startWatching()
    {
        readFnKeySym();
        refreshXTestDevices();
        selectEvents(true);
        seedHeldKeys();
        syncOwnWindows();
        drainSoon();
    }

    // Replies may pull events off the socket into Xlib's queue, and the notifier does not
    // fire for those: they are drained from the event loop.
    void drainSoon()
    {
        QMetaObject::invokeMethod(notifier.get(), [this] { drain(); }, Qt::QueuedConnection);
    }

    void stopWatching()
    {
        selectEvents(false);
        forgetOwnWindows();
        heldKeys.clear();
        flags = 0;
    }

    static bool onXcb()
    {
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance())
            && QGuiApplication::platformName() == QLatin1String("xcb");
    }

    // Our own top-level windows get FocusChangeMask on this connection, so focus changes
    // arrive in the same ordered stream as the keys: a key is judged by the focus it was
    // pressed under, not by the focus when the event loop gets to it.
    void syncOwnWindows()
    {
        if (monitors.isEmpty() || !onXcb())
            return;
        QSet<Window> current;
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            // A wrapper of another program's window (QWindow::fromWinId, to stack ours over
            // it) is a top-level window to Qt, but the keys typed into it are not ours.
            if (window->handle() && window->type() != Qt::ForeignWindow)
                current.insert(Window(window->winId()));
        }
        for (auto it = ownWindows.begin(); it != ownWindows.end();) {
            if (current.contains(*it)) {
                ++it;
                continue;
            }
            // A grab is left to its end in the event stream: keys still queued from before the
            // window went away were pressed while it held them.
            if (focusedOwnWindow == *it)
                focusedOwnWindow = None;
            it = ownWindows.erase(it);
        }
        QList<Window> added;
        for (Window window : std::as_const(current)) {
            if (!ownWindows.contains(window))
                added << window;
        }
        if (added.isEmpty())
            return;
        withXErrorsTrapped(display, [&] {
            for (Window window : std::as_const(added))
                XSelectInput(display, window, FocusChangeMask);
        });
        for (Window window : std::as_const(added))
            ownWindows.insert(window);
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus(display, &focus, &revertTo);
        focusedOwnWindow = ownWindows.contains(focus) ? focus : None;
    }

    void forgetOwnWindows()
    {
        if (!ownWindows.isEmpty()) {
            withXErrorsTrapped(display, [&] {
                for (Window window : std::as_const(ownWindows))
                    XSelectInput(display, window, NoEventMask);
            });
        }
        ownWindows.clear();
        focusedOwnWindow = None;
        grabbingOwnWindow = None;
    }

    void handleFocusChange(const XFocusChangeEvent &event)
    {
        // A keyboard grab moves no focus, but while one of our windows holds it the keys are
        // ours. The server ends a grab when its window is unmapped, so its end always comes,
        // even for a window that is gone by the time it is read.
        if (event.type == FocusOut && event.mode == NotifyUngrab && event.window == grabbingOwnWindow) {
            grabbingOwnWindow = None;
            return;
        }
        if (!ownWindows.contains(event.window))
            return;
        // With the focus on PointerRoot for a moment (a focused window of ours was just hidden)
        // the window under the pointer is told so, and may never hear that it ended when it
        // is gone from the screen before the window manager focuses another window: such a
        // window never had the focus itself.
        if (event.detail == NotifyPointer)
            return;
        if (event.mode == NotifyGrab || event.mode == NotifyUngrab) {
            if (event.type == FocusIn && event.mode == NotifyGrab)
                grabbingOwnWindow = event.window;
            return;
        }
        // Focus moving into a child stays ours.
        if (event.type == FocusIn)
            focusedOwnWindow = event.window;
        else if (event.detail != NotifyInferior && focusedOwnWindow == event.window)
            focusedOwnWindow = None;
    }

    bool ownWindowHasFocus()
    {
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return false;
        if (!onXcb())
            return QGuiApplication::focusWindow() != nullptr;
        syncOwnWindows();
        return focusedOwnWindow != None || grabbingOwnWindow != None;
    }

    void handleKey(unsigned keycode, int sourceId, bool press)
    {
        if (xtestDevices.contains(sourceId) && SyntheticKeyLedger::instance().consume(keycode, press))
            return;
        if (press) {
            const quint64 bit = classify(keycode);
            if (!bit)
                return;
            heldKeys.insert(keycode, bit);
        } else if (!heldKeys.remove(keycode)) {
            return; // not a held modifier, or a repeated release
        }
        const quint64 word = heldFlags();
        if (word == flags)
            return;
        flags = word;
        monitors.dispatch(word, ownWindowHasFocus() ? KeyTarget::OwnWindow : KeyTarget::OtherApplication);
    }

    void handleEvent(XEvent &event)
    {
        if (event.type == FocusIn || event.type == FocusOut) {
            handleFocusChange(event.xfocus);
            return;
        }
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            return;
        }
        XGenericEventCookie *cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !XGetEventData(display, cookie))
            return;
        if (!monitors.isEmpty()) {
            switch (cookie->evtype) {
            case XI_RawKeyPress:
            case XI_RawKeyRelease: {
                const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
                handleKey(unsigned(raw->detail), raw->sourceid, cookie->evtype == XI_RawKeyPress);
                break;
            }
            case XI_HierarchyChanged:
                refreshXTestDevices();
                break;
            default:
                break;
            }
        }
        XFreeEventData(display, cookie);
    }

    void drain()
    {
        if (!display)
            return;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            handleEvent(event);
        }
    }
};

X11ModifierKeySource::X11ModifierKeySource(WarningHandler warningHandler)
    : m_connection(std::make_unique<Connection>())
{
    m_connection->warningHandler = warningHandler;
    m_connection->fnKeySetting = FnKeySetting(std::move(warningHandler));
}

X11ModifierKeySource::~X11ModifierKeySource() = default;

QString X11ModifierKeySource::fnKeySymSettingKey()
{
    return FnKeySetting::settingKey();
}

QString X11ModifierKeySource::defaultFnKeySym()
{
    return FnKeySetting::defaultName();
}

bool X11ModifierKeySource::isWaylandSession()
{
    return DesktopFacts::isWaylandSession(QProcessEnvironment::systemEnvironment());
}

QString X11ModifierKeySource::waylandReason()
{
    return QStringLiteral("This is a Wayland session: Quillora runs there through XWayland, which does not let it "
                          "see the keys typed into Wayland windows or type into them.");
}

bool X11ModifierKeySource::isTrusted()
{
    // XWayland would take the monitor, yet report only keys typed into X11 windows: under
    // Wayland, keyboard access is not granted, whatever the X server offers.
    if (isWaylandSession()) {
        if (!std::exchange(m_connection->waylandWarned, true) && m_connection->warningHandler)
            m_connection->warningHandler(QStringLiteral("⚠️ ") + waylandReason());
        return false;
    }
    return m_connection->open() && m_connection->hasXTest;
}

QString X11ModifierKeySource::untrustedReason()
{
    return isWaylandSession() ? waylandReason() : QString();
}

QString X11ModifierKeySource::watchingMethod()
{
    return keyWatchingDescription(DesktopFacts{}, {KeyWatching::XInput, true});
}

bool X11ModifierKeySource::isTrustedWithPrompt()
{
    return isTrusted();
}

std::optional<ModifierKeySource::Token> X11ModifierKeySource::addMonitor(Handler handler)
{
    Connection &c = *m_connection;
    if (!c.open())
        return std::nullopt;
    const bool first = c.monitors.isEmpty();
    const Token token = c.monitors.add(std::move(handler));
    if (first)
        c.startWatching();
    return token;
}

void X11ModifierKeySource::removeMonitor(Token token)
{
    Connection &c = *m_connection;
    if (c.monitors.remove(token) && c.monitors.isEmpty() && c.display)
        c.stopWatching();
}

} // namespace quillora
