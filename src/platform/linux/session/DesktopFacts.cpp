/*
 * Fills the session type, the desktop kind and the desktop name of a DesktopFacts from environment
 * variables alone. The input devices, portal state and key-binding flag keep their defaults for
 * callers to fill in.
 */
#include "platform/linux/session/DesktopFacts.h"

namespace quillora {

bool DesktopFacts::isWaylandSession(const QProcessEnvironment &environment)
{
    // Either variable is enough on its own.
    return environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland")
           || !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

DesktopFacts DesktopFacts::ofSession(const QProcessEnvironment &environment)
{
    DesktopFacts facts;
    facts.wayland = isWaylandSession(environment);
    // "ubuntu:GNOME", "KDE", "sway", "Hyprland": the desktop names itself here first.
    const QStringList names =
        environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // SkipEmptyParts drops the empty names that "a::b" would give, and matching is on whole names
    // without regard to case, so "ubuntu:GNOME" names GNOME but "GNOME-Flashback" alone does not.
    const auto named = [&names](const char *name) {
        return names.contains(QLatin1String(name), Qt::CaseInsensitive);
    };
    // The order of the checks decides between names: a list that holds both GNOME and KDE counts
    // as GNOME.
    if (named("GNOME")) {
        facts.desktop = DesktopKind::Gnome;
        facts.desktopName = QStringLiteral("GNOME");
    } else if (named("KDE")) {
        facts.desktop = DesktopKind::Kde;
        facts.desktopName = QStringLiteral("KDE Plasma");
    } else if (named("sway") || (names.isEmpty() && !environment.value(QStringLiteral("SWAYSOCK")).isEmpty())) {
        facts.desktop = DesktopKind::Sway;
        facts.desktopName = QStringLiteral("sway");
    } else if (named("Hyprland")
               || (names.isEmpty() && !environment.value(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE")).isEmpty())) {
        facts.desktop = DesktopKind::Hyprland;
        facts.desktopName = QStringLiteral("Hyprland");
    } else if (!names.isEmpty()) {
        facts.desktopName = names.first();
    }
    return facts;
}

} // namespace quillora
