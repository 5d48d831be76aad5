/*
 * Reports the application whose window has the focus on an X display. It reads the window
 * manager's _NET_ACTIVE_WINDOW from the root window, or falls back to the input focus. It then
 * climbs parent windows until one carries a WM_CLASS hint, whose class, instance name, id and
 * root-relative rectangle it returns. current() installs an error handler that ignores every X
 * error for the whole read, and restores the previous one only after a sync. The connection is
 * opened once in the constructor; without it, current() returns nothing.
 */
#include "platform/linux/activewindow/X11FrontmostApplication.h"
#include "platform/SystemBackends.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillora {

namespace {
// The window the window manager calls active, if it says.
Window activeWindow(Display *display)
{
    // With only_if_exists set, a missing atom means no client has created it, so no window is
    // reported and the input focus is used instead.
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (property == None)
        return None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    Window window = None;
    // Only a single 32-bit item of type WINDOW counts; any other type, format or count leaves the
    // window None.
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &remaining, &data)
            == Success
        && type == XA_WINDOW && format == 32 && count == 1 && data)
        window = *reinterpret_cast<Window *>(data);
    if (data)
        XFree(data);
    return window;
}

// Where `window` lies in root coordinates; empty when it cannot be read.
QRect frameOf(Display *display, Window window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return {};
    int x = 0;
    int y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return {};
    return QRect(x, y, attributes.width, attributes.height);
}

// The class hint of `window` or of the nearest ancestor that has one (the input focus can
// be a child of the application's top-level window).
std::optional<RunningApplication> classOf(Display *display, Window window)
{
    // The walk ends at the root or at None, and a failed XQueryTree ends it with nothing.
    while (window != None && window != DefaultRootWindow(display)) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            RunningApplication application;
            application.localizedName = QString::fromLocal8Bit(hint.res_class);
            application.windowClass = QString::fromLocal8Bit(hint.res_name);
            application.windowId = window;
            application.frame = frameOf(display, window);
            XFree(hint.res_name);
            XFree(hint.res_class);
            return application;
        }
        Window root = None;
        Window parent = None;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return std::nullopt;
        if (children)
            XFree(children);
        window = parent;
    }
    return std::nullopt;
}

// A window that vanished between the two reads must not end the process.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}
} // namespace

X11FrontmostApplication::X11FrontmostApplication() : m_display(XOpenDisplay(nullptr)) {}

X11FrontmostApplication::~X11FrontmostApplication()
{
    if (m_display)
        XCloseDisplay(m_display);
}

std::optional<RunningApplication> X11FrontmostApplication::current()
{
    if (!m_display)
        return std::nullopt;
    const auto previous = XSetErrorHandler(ignoreErrors);
    Window window = activeWindow(m_display);
    if (window == None) {
        int revert = 0;
        XGetInputFocus(m_display, &window, &revert);
        // PointerRoot means the focus follows the pointer with no single window, so it counts as
        // no window.
        if (window == PointerRoot)
            window = None;
    }
    std::optional<RunningApplication> application = classOf(m_display, window);
    // The sync waits for the server's replies, so errors from the requests above reach
    // ignoreErrors before the previous handler is back.
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return application;
}

std::unique_ptr<FrontmostApplication> SystemBackends::frontmostApplication()
{
    return std::make_unique<X11FrontmostApplication>();
}

} // namespace quillora
