#include "platform/linux/x11/PasteChordForWindowClass.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <iterator>

namespace quillora {

namespace {

struct Entry {
    const char *windowClass; // either part of WM_CLASS, compared without case
    PasteChord chord;
};

// Terminal emulators, where Control+V reaches the program as a control byte (0x16, "literal
// next" in a shell) instead of pasting. Entries marked "tested" are inserted into by the
// integration test (tst_inserttext) with their Debian 12 packages; the others follow the
// emulator's own default key bindings.
constexpr Entry Entries[] = {
    // The primary selection with Shift+Insert: no default key pastes the clipboard.
    {"xterm", PasteChord::ShiftInsert}, // tested (xterm, class XTerm); UXTerm is the same program
    {"uxterm", PasteChord::ShiftInsert},
    {"urxvt", PasteChord::ShiftInsert}, // rxvt-unicode (URxvt), and its daemon's clients
    {"rxvt", PasteChord::ShiftInsert},
    {"st", PasteChord::ShiftInsert}, // suckless st (St)
    {"st-256color", PasteChord::ShiftInsert},
    {"stterm", PasteChord::ShiftInsert}, // Debian's package of st
    // The clipboard with Control+Shift+V.
    {"xfce4-terminal", PasteChord::ControlShiftV}, // tested; VTE
    {"lxterminal", PasteChord::ControlShiftV},     // tested; VTE
    {"gnome-terminal", PasteChord::ControlShiftV}, // VTE (class Gnome-terminal)
    {"gnome-terminal-server", PasteChord::ControlShiftV},
    {"kgx", PasteChord::ControlShiftV}, // GNOME Console, VTE
    {"mate-terminal", PasteChord::ControlShiftV},
    {"tilix", PasteChord::ControlShiftV},
    {"terminator", PasteChord::ControlShiftV},
    {"guake", PasteChord::ControlShiftV},
    {"tilda", PasteChord::ControlShiftV},
    {"sakura", PasteChord::ControlShiftV},
    {"roxterm", PasteChord::ControlShiftV},
    {"konsole", PasteChord::ControlShiftV},
    {"yakuake", PasteChord::ControlShiftV},
    {"qterminal", PasteChord::ControlShiftV},
    {"alacritty", PasteChord::ControlShiftV},
    {"kitty", PasteChord::ControlShiftV},
    {"org.wezfurlong.wezterm", PasteChord::ControlShiftV},
    {"terminology", PasteChord::ControlShiftV},
};

} // namespace

PasteChord pasteChordForWindowClass(const QByteArray &instance, const QByteArray &className)
{
    for (const Entry &entry : Entries) {
        if (instance.compare(entry.windowClass, Qt::CaseInsensitive) == 0
            || className.compare(entry.windowClass, Qt::CaseInsensitive) == 0)
            return entry.chord;
    }
    return PasteChord::ControlV;
}

std::optional<PasteChord> pasteChordForFocusedWindow(::Display *display)
{
    Window window = 0;
    int revertTo = 0;
    XGetInputFocus(display, &window, &revertTo);
    const Window root = DefaultRootWindow(display);
    if (window == None || window == PointerRoot || window == root)
        return std::nullopt;
    // A window that vanishes meanwhile only ends the search (XQueryTree fails).
    XErrorHandler previous = XSetErrorHandler([](::Display *, XErrorEvent *) { return 0; });
    PasteChord chord = PasteChord::ControlV;
    while (window != None && window != PointerRoot && window != root) {
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(display, window, &hint)) {
            chord = pasteChordForWindowClass(QByteArray(hint.res_name ? hint.res_name : ""),
                                             QByteArray(hint.res_class ? hint.res_class : ""));
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
            break;
        }
        Window parent = None;
        Window rootReturn = None;
        Window *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        window = parent;
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    return chord;
}

} // namespace quillora
