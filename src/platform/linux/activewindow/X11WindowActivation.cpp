#include "platform/linux/activewindow/X11WindowActivation.h"
#include "platform/SystemBackends.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quillora {

namespace {
// The window manager's own window, when one runs that follows the EWMH.
bool windowManagerRuns(Display *display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &count, &remaining, &data)
                           == Success
                       && type == XA_WINDOW && count == 1;
    if (data)
        XFree(data);
    return found;
}

// A window that vanished before the request must not end the process.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}
} // namespace

X11WindowActivation::X11WindowActivation() : m_display(XOpenDisplay(nullptr))
{
    if (!m_display)
        return;
    m_clock = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), -1, -1, 1, 1, 0, 0, 0);
    XSelectInput(m_display, m_clock, PropertyChangeMask);
}

X11WindowActivation::~X11WindowActivation()
{
    if (!m_display)
        return;
    XDestroyWindow(m_display, m_clock);
    XCloseDisplay(m_display);
}

// Appending nothing to a property of our own window still makes the server report the
// change with its current time.
unsigned long X11WindowActivation::serverTime()
{
    const Atom atom = XInternAtom(m_display, "_QUILLORA_TIME", False);
    unsigned char nothing = 0;
    XChangeProperty(m_display, m_clock, atom, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XEvent event;
    XWindowEvent(m_display, m_clock, PropertyChangeMask, &event);
    return event.xproperty.time;
}

bool X11WindowActivation::activate(quint64 window)
{
    if (!m_display || window == 0)
        return false;
    const Time now = serverTime();
    const auto previous = XSetErrorHandler(ignoreErrors);
    if (windowManagerRuns(m_display)) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = 2; // from a pager: the user asked for it
        message.xclient.data.l[1] = static_cast<long>(now);
        message.xclient.data.l[2] = 0;
        XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &message);
    } else {
        XRaiseWindow(m_display, window);
        XSetInputFocus(m_display, window, RevertToParent, now);
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return true;
}

std::unique_ptr<WindowActivation> SystemBackends::windowActivation()
{
    return std::make_unique<X11WindowActivation>();
}

} // namespace quillora
