#include "platform/linux/x11/X11WindowOverlay.h"
#include "platform/SystemBackends.h"
#include "platform/linux/session/DesktopFacts.h"

#include <QGuiApplication>
#include <QList>
#include <QWindow>

// Xlib's macros clash with Qt names: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quillora {

namespace {

// _NET_WM_DESKTOP's value for a window on every desktop.
constexpr unsigned long AllDesktops = 0xFFFFFFFFUL;

QList<Atom> atomList(Display *display, ::Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    QList<Atom> atoms;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, XA_ATOM, &type, &format, &count, &remaining, &data)
            == Success
        && type == XA_ATOM && format == 32 && data) {
        const auto *values = reinterpret_cast<const Atom *>(data);
        atoms = QList<Atom>(values, values + count);
    }
    if (data)
        XFree(data);
    return atoms;
}

void setAtomList(Display *display, ::Window window, Atom property, const QList<Atom> &atoms)
{
    XChangeProperty(display, window, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(atoms.constData()), int(atoms.size()));
}

// Adds `atoms` not yet in `property`, in front of those there.
void prependAtoms(Display *display, ::Window window, const char *property, const QList<const char *> &names)
{
    const Atom propertyAtom = XInternAtom(display, property, False);
    QList<Atom> atoms = atomList(display, window, propertyAtom);
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        const Atom atom = XInternAtom(display, *it, False);
        if (!atoms.contains(atom))
            atoms.prepend(atom);
    }
    setAtomList(display, window, propertyAtom, atoms);
}

::Window activeWindow(Display *display)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    ::Window active = None;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &remaining, &data)
            == Success
        && type == XA_WINDOW && format == 32 && count == 1 && data)
        active = *reinterpret_cast<const ::Window *>(data);
    if (data)
        XFree(data);
    return active;
}

int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

std::optional<quint64> X11WindowOverlay::prepare(QWindow &window)
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display || !window.handle())
        return std::nullopt;
    const ::Window own = ::Window(window.winId());
    // In a Wayland session the compositor manages XWayland's windows among its own, and may
    // give a new one the focus whatever it asks for: a window no one manages (override-redirect)
    // is never focused and stays in the layer above every window, full-screen ones included.
    if (DesktopFacts::isWaylandSession(QProcessEnvironment::systemEnvironment())) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, own, CWOverrideRedirect, &attributes);
    }
    // The window is not mapped: its properties are read by the window manager when it is.
    // Qt keeps the states found here when it adds its own at the showing.
    prependAtoms(display, own, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NOTIFICATION"});
    prependAtoms(display, own, "_NET_WM_STATE", {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"});
    const unsigned long desktop = AllDesktops;
    XChangeProperty(display, own, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&desktop), 1);

    std::optional<quint64> fullScreen;
    // The focused window may vanish between the questions.
    XSync(display, False);
    const auto previous = XSetErrorHandler(ignoreErrors);
    const ::Window active = activeWindow(display);
    if (active != None && active != own
        && atomList(display, active, XInternAtom(display, "_NET_WM_STATE", False))
               .contains(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False)))
        fullScreen = quint64(active);
    // Everything reaches the server before Qt, on its own connection, maps the window.
    XSync(display, False);
    XSetErrorHandler(previous);
    return fullScreen;
}

std::unique_ptr<WindowOverlay> SystemBackends::windowOverlay()
{
    return std::make_unique<X11WindowOverlay>();
}

} // namespace quillora
