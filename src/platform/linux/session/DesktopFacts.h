#pragma once

#include "platform/linux/evdev/InputDeviceKeyboards.h"

#include <QProcessEnvironment>
#include <QString>

namespace quillora {

// The desktops whose ways of watching keys differ.
enum class DesktopKind { Gnome, Kde, Sway, Hyprland, Other };

// Where the desktop portal's GlobalShortcuts stand for this program.
enum class PortalShortcuts {
    Unknown, // not asked yet, or no answer yet
    Absent,  // no portal, or one without GlobalShortcuts
    Offered, // offered; the program's shortcuts not (yet) accepted
    Bound,   // the desktop accepted the shortcuts: their presses arrive
    Refused, // the user turned them down, or the desktop failed them
};

// What the program knows of its desktop session, for choosing how to watch keys (and type).
struct DesktopFacts {
    // XDG_SESSION_TYPE is "wayland", or WAYLAND_DISPLAY is set: the windows may still be on
    // XWayland, which shows only the keys typed into X11 windows.
    bool wayland = false;
    DesktopKind desktop = DesktopKind::Other;
    // The desktop as the user knows it ("GNOME", "KDE Plasma", "sway", "Hyprland", else the
    // first name in XDG_CURRENT_DESKTOP); empty when nothing names it.
    QString desktopName;
    InputDeviceKeyboards::Survey inputDevices;
    PortalShortcuts globalShortcuts = PortalShortcuts::Unknown;
    // The desktop's own key bindings have handed a key to the program (this run or earlier).
    bool keyBindingsSeen = false;

    // The session and desktop the environment names; the rest stays unknown.
    static DesktopFacts ofSession(const QProcessEnvironment &environment);
    // The one answer to "is this a Wayland session", for watching keys, typing, copying and the
    // indicator alike: XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set. A program
    // started on XWayland alone (DISPLAY set too) is in a Wayland session all the same.
    static bool isWaylandSession(const QProcessEnvironment &environment);
};

} // namespace quillora
