// An XEmbed system tray on the current X display, for the tray tests. It takes the screen's
// _NET_SYSTEM_TRAY_S<n> selection, tells the clients so with a MANAGER message to the root
// window and prints "TRAY READY <window id>"; each icon that asks to dock is embedded in its
// window, shown, and printed as "DOCKED <icon window id>". It ends when its input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {
constexpr long RequestDock = 0;   // SYSTEM_TRAY_REQUEST_DOCK
constexpr long EmbeddedNotify = 0; // XEMBED_EMBEDDED_NOTIFY
constexpr long XEmbedVersion = 0;

void sendXEmbed(Display *display, Window icon, Window tray, Atom xembed, Time time)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = icon;
    event.xclient.message_type = xembed;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(time);
    event.xclient.data.l[1] = EmbeddedNotify;
    event.xclient.data.l[3] = long(tray);
    event.xclient.data.l[4] = XEmbedVersion;
    XSendEvent(display, icon, False, NoEventMask, &event);
}
} // namespace

int main()
{
    // An icon window that goes away while it is embedded is no reason to end.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xembed_tray: no X display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const Atom manager = XInternAtom(display, "MANAGER", False);
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    const Atom xembed = XInternAtom(display, "_XEMBED", False);

    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask | StructureNotifyMask | SubstructureNotifyMask;
    attributes.background_pixel = BlackPixel(display, screen);
    const Window tray = XCreateWindow(display, root, 0, 0, 120, 40, 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWEventMask | CWBackPixel, &attributes);
    XStoreName(display, tray, "xembed tray");
    const long horizontal = 0;
    XChangeProperty(display, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&horizontal), 1);
    XMapWindow(display, tray);
    // A time stamp of the server's for the selection: a property change on our own window.
    XChangeProperty(display, tray, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != PropertyNotify);
    const Time time = event.xproperty.time;
    XSetSelectionOwner(display, selection, tray, time);
    if (XGetSelectionOwner(display, selection) != tray) {
        std::fprintf(stderr, "xembed_tray: the tray selection is taken\n");
        return 1;
    }
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = manager;
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = long(time);
    announce.xclient.data.l[1] = long(selection);
    announce.xclient.data.l[2] = long(tray);
    XSendEvent(display, root, False, StructureNotifyMask, &announce);
    XFlush(display);
    std::printf("TRAY READY %lu\n", tray);
    std::fflush(stdout);

    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    int x = 0;
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != opcode
                || event.xclient.data.l[1] != RequestDock)
                continue;
            const Window icon = Window(event.xclient.data.l[2]);
            XReparentWindow(display, icon, tray, x, 0);
            x += 24;
            sendXEmbed(display, icon, tray, xembed, time);
            XMapWindow(display, icon);
            XFlush(display);
            std::printf("DOCKED %lu\n", icon);
            std::fflush(stdout);
        }
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents) {
            char buffer[256];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    XCloseDisplay(display);
    return 0;
}
