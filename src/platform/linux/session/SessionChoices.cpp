/*
 * Decides how this session's keys are watched and puts that decision into words for the user.
 * chooseKeyWatching turns the DesktopFacts into a choice. keyWatchingDescription,
 * keyWatchingShortfall and keyWatchingAdvice turn the facts and that choice into the diagnostics
 * line, a one-sentence reason and the advice text. Every function here depends only on its
 * arguments, so the same facts always give the same choice and the same text. The advice applies
 * the same usable-portal and sway/Hyprland rules as the choice, so it offers the portal exactly
 * when the choice would consider it.
 */
#include "platform/linux/session/SessionChoices.h"

#include <QStringList>

namespace quillora {

namespace {

QString desktopOrThis(const DesktopFacts &facts)
{
    return facts.desktopName.isEmpty() ? QStringLiteral("this desktop") : facts.desktopName;
}

// Unknown counts as usable so that the portal gets asked at all; Absent and Refused rule it out.
bool portalUsable(PortalShortcuts state)
{
    return state == PortalShortcuts::Unknown || state == PortalShortcuts::Offered || state == PortalShortcuts::Bound;
}

QString inputGroupAdvice()
{
    return QStringLiteral("• Let Quillora read the keyboards: add yourself to the \"input\" group (sudo usermod -aG "
                          "input $USER), then log out and log in again. Quillora can then read every key typed on "
                          "every keyboard, not only the keys it acts on. It is the only way that keeps the right "
                          "Control key alone as Fn and every key chord on every desktop.");
}

QString portalAdvice(const DesktopFacts &facts)
{
    // The settings path is named only for KDE and GNOME; other desktops get a generic phrase.
    const QString where = facts.desktop == DesktopKind::Kde
                              ? QStringLiteral("System Settings → Keyboard → Shortcuts")
                              : facts.desktop == DesktopKind::Gnome
                                    ? QStringLiteral("Settings → Keyboard → View and Customize Shortcuts")
                                    : QStringLiteral("the desktop's keyboard settings");
    // The first .arg string fills both %1 markers and the second fills %2.
    return QStringLiteral("• Accept the two shortcuts Quillora asks %1 for, \"Dictate\" (hold it to record) and "
                          "\"Translate text\", in the dialog %1 shows; you can change their keys later in %2. The "
                          "key chords during a recording (Alt for hands-free, Shift for web search, Super for "
                          "transcribe-only) are not available this way.")
        .arg(desktopOrThis(facts), where);
}

// Indents every line, the first one included, by four spaces: {"a", "b"} gives "    a\n    b".
QString lines(const QStringList &each)
{
    return QStringLiteral("    ") + each.join(QStringLiteral("\n    "));
}

QString bindingAdvice(const DesktopFacts &facts, const QString &program)
{
    // The four command lines differ only in their STATE, which must be one that BoundKeys::wordsOf
    // accepts.
    const QString press = program + QStringLiteral(" --dictation-key=press");
    const QString release = program + QStringLiteral(" --dictation-key=release");
    const QString translate = program + QStringLiteral(" --dictation-key=press+control");
    const QString toggle = program + QStringLiteral(" --dictation-key=toggle");
    const QString holdNote = QStringLiteral(
        "Hold the right Control key to dictate; with Control held first it opens the text-translation window. The "
        "key chords during a recording are not available this way.");
    const QString toggleNote = QStringLiteral(
        "%1 runs it when the key goes down only, so each press starts a hands-free recording or ends it. A second "
        "shortcut running \"%2\" opens the text-translation window.")
                                   .arg(desktopOrThis(facts), program + QStringLiteral(" --dictation-key=toggle+control"));
    // sway and Hyprland can run commands when a key goes up, so they get exact press and release
    // bindings; GNOME and KDE are offered only the toggle state, which needs a key-down command
    // alone.
    switch (facts.desktop) {
    case DesktopKind::Sway:
        // The Control+Control_R pair catches the right Control key pressed while Control is
        // already held, which opens the translation window. It reuses the plain release command
        // because release takes no modifiers.
        return QStringLiteral("• Or bind the key in sway: add these lines to ~/.config/sway/config and reload sway "
                              "(swaymsg reload):\n")
               + lines({QStringLiteral("bindsym --no-repeat Control_R exec ") + press,
                        QStringLiteral("bindsym --release Control_R exec ") + release,
                        QStringLiteral("bindsym --no-repeat Control+Control_R exec ") + translate,
                        QStringLiteral("bindsym --release Control+Control_R exec ") + release})
               + QLatin1Char('\n') + holdNote;
    case DesktopKind::Hyprland:
        // In Hyprland, bind runs on key down and bindr on key up.
        return QStringLiteral("• Or bind the key in Hyprland: add these lines to ~/.config/hypr/hyprland.conf:\n")
               + lines({QStringLiteral("bind = , Control_R, exec, ") + press,
                        QStringLiteral("bindr = , Control_R, exec, ") + release,
                        QStringLiteral("bind = CTRL, Control_R, exec, ") + translate,
                        QStringLiteral("bindr = CTRL, Control_R, exec, ") + release})
               + QLatin1Char('\n') + holdNote;
    case DesktopKind::Gnome:
        return QStringLiteral("• Or add a shortcut in Settings → Keyboard → View and Customize Shortcuts → Custom "
                              "Shortcuts, with the command \"%1\" and a key of your choice. ")
                   .arg(toggle)
               + toggleNote;
    case DesktopKind::Kde:
        return QStringLiteral("• Or add a shortcut in System Settings → Shortcuts (Add New → Command), with the "
                              "command \"%1\" and a key of your choice. ")
                   .arg(toggle)
               + toggleNote;
    // Other leaves the switch and gets the generic text, which names all three commands.
    case DesktopKind::Other:
        break;
    }
    return QStringLiteral("• Or bind a key in the keyboard settings of %1: \"%2\" when the key goes down and \"%3\" "
                          "when it goes up records while you hold it; where the desktop runs a command only when "
                          "the key goes down, \"%4\" starts a hands-free recording or ends it at each press.")
        .arg(desktopOrThis(facts), press, release, toggle);
}

} // namespace

KeyWatchingChoice chooseKeyWatching(const DesktopFacts &facts)
{
    // The checks run from best to worst. X11 is always reported as working, since its own key
    // source tells. Readable keyboards win next. sway and Hyprland skip the portal, and a usable
    // portal works only once it is Bound. Example: GNOME on Wayland with no readable keyboard and
    // the portal Refused gives KeyBindings, which works only if a binding has been seen.
    if (!facts.wayland)
        return {KeyWatching::XInput, true};
    if (facts.inputDevices.keyboards > 0)
        return {KeyWatching::InputDevices, true};
    const bool bindingsFirst = facts.desktop == DesktopKind::Sway || facts.desktop == DesktopKind::Hyprland;
    if (!bindingsFirst && portalUsable(facts.globalShortcuts))
        return {KeyWatching::GlobalShortcuts, facts.globalShortcuts == PortalShortcuts::Bound};
    return {KeyWatching::KeyBindings, facts.keyBindingsSeen};
}

QString keyWatchingDescription(const DesktopFacts &facts, KeyWatchingChoice choice)
{
    switch (choice.way) {
    case KeyWatching::XInput:
        return QStringLiteral("X11 (XInput 2)");
    case KeyWatching::InputDevices:
        // Two .arg calls in a row, for the count and then the noun: "1 keyboard", "3 keyboards".
        return QStringLiteral("input devices (%1 %2, read only)")
            .arg(facts.inputDevices.keyboards)
            .arg(facts.inputDevices.keyboards == 1 ? QStringLiteral("keyboard") : QStringLiteral("keyboards"));
    case KeyWatching::GlobalShortcuts:
        switch (facts.globalShortcuts) {
        case PortalShortcuts::Bound:
            return QStringLiteral("desktop shortcuts \"Dictate\" and \"Translate text\" (GlobalShortcuts portal); "
                                  "no key chords during a recording");
        case PortalShortcuts::Offered:
            return QStringLiteral("desktop shortcuts (GlobalShortcuts portal), not accepted yet");
        // chooseKeyWatching reaches GlobalShortcuts otherwise only with Unknown, while the portal
        // is still being asked.
        default:
            return QStringLiteral("desktop shortcuts (GlobalShortcuts portal), asking the desktop");
        }
    case KeyWatching::KeyBindings:
        return QStringLiteral("key bindings of %1 (quillora --dictation-key)%2")
            .arg(desktopOrThis(facts), facts.keyBindingsSeen ? QString() : QStringLiteral(", none received yet"));
    }
    // Reached only with a value outside the enumerators.
    return {};
}

QString keyWatchingShortfall(const DesktopFacts &facts, KeyWatchingChoice choice)
{
    // Nothing is missing when keys arrive; this covers XInput and InputDevices in every case,
    // since chooseKeyWatching marks both as working.
    if (choice.works)
        return {};
    const QString session = QStringLiteral("This is a Wayland session (%1): ").arg(desktopOrThis(facts));
    switch (choice.way) {
    case KeyWatching::GlobalShortcuts:
        return session
               + (facts.globalShortcuts == PortalShortcuts::Offered
                      ? QStringLiteral("Quillora asked the desktop for its shortcuts, and they are not accepted yet.")
                      : QStringLiteral("Quillora is asking the desktop for its shortcuts."));
    case KeyWatching::KeyBindings:
        return session + QStringLiteral("Quillora cannot read the keyboards, and no key binding of the desktop has "
                                        "handed it a key yet.");
    case KeyWatching::XInput:
    case KeyWatching::InputDevices:
        break;
    }
    return {};
}

QString keyWatchingAdvice(const DesktopFacts &facts, const QString &program)
{
    // The heading goes first; each way the user can take becomes its own block after it.
    QStringList parts{QStringLiteral("What you can do on %1:").arg(desktopOrThis(facts))};
    // Without any input device (a virtual machine, a remote session) the group gives nothing.
    if (facts.inputDevices.devices > 0 && facts.inputDevices.keyboards == 0)
        parts << inputGroupAdvice();
    const bool bindingsFirst = facts.desktop == DesktopKind::Sway || facts.desktop == DesktopKind::Hyprland;
    if (!bindingsFirst && portalUsable(facts.globalShortcuts))
        parts << portalAdvice(facts);
    QString bindings = bindingAdvice(facts, program);
    // The first way offered is not an alternative to another.
    if (parts.size() == 1)
        bindings.replace(QStringLiteral("• Or bind"), QStringLiteral("• Bind"))
            .replace(QStringLiteral("• Or add"), QStringLiteral("• Add"));
    parts << bindings;
    // Blocks are separated by a blank line.
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace quillora
