#include "platform/SystemBackends.h"

#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/linux/clipboard/QtPasteboard.h"
#include "platform/linux/portal/RemoteDesktopPortalKeys.h"
#include "platform/linux/wayland/WaylandKeySynthesizer.h"
#include "platform/linux/wayland/WaylandPasteboard.h"

#include <QCoro/QCoroFuture>
#include <QDBusConnection>
#include <QStringList>

namespace quillora {

namespace {

// The same selection as the X server (XWayland in a Wayland session) has it.
std::unique_ptr<QtPasteboard> xSelection(WaylandSeat::Selection which)
{
    return std::make_unique<QtPasteboard>(which == WaylandSeat::Selection::Primary ? QtPasteboard::Selection::Primary
                                                                                 : QtPasteboard::Selection::Clipboard);
}

// A selection of the session in a Wayland one: the way WaylandPasteboard chooses from what the
// compositor offers, XWayland's selection (watched for the compositor's hand-over) where it
// offers no data control.
std::unique_ptr<WaylandPasteboard> waylandSelection(std::shared_ptr<WaylandSeat> seat, WaylandSeat::Selection which)
{
    return std::make_unique<WaylandPasteboard>(std::move(seat), which, xSelection(which));
}

// A selection of the session: the X server's own outside a Wayland session.
std::unique_ptr<Pasteboard> selection(WaylandSeat::Selection which)
{
    if (std::shared_ptr<WaylandSeat> seat = WaylandSeat::shared())
        return waylandSelection(std::move(seat), which);
    return xSelection(which);
}

} // namespace

// Copying (the history and translation windows, the diagnostics) and typing take the same
// selections. sway passes XWayland's clipboard on to its Wayland clients only while an
// XWayland window has the focus; data control reaches them whatever has it.
std::unique_ptr<Pasteboard> SystemBackends::clipboard()
{
    return selection(WaylandSeat::Selection::Clipboard);
}

std::unique_ptr<Pasteboard> SystemBackends::primarySelection()
{
    return selection(WaylandSeat::Selection::Primary);
}

QCoro::Task<SystemBackends::PasteBackends> SystemBackends::pasteBackends(std::function<void()> changed)
{
    PasteBackends chosen;
    // Outside a Wayland session the X server's own clipboard and XTest.
    const std::shared_ptr<WaylandSeat> seat = WaylandSeat::shared();
    if (!seat) {
        chosen.clipboard = clipboard();
        chosen.primarySelection = primarySelection();
        chosen.keys = keySynthesizer();
        chosen.description = [] { return QString(); };
        co_return chosen;
    }
    // Shift+Insert pastes the clipboard in GTK and Qt applications and the primary selection in
    // terminals: where both go through XWayland, a fetch of either counts.
    std::unique_ptr<WaylandPasteboard> sessionClipboard = waylandSelection(seat, WaylandSeat::Selection::Clipboard);
    std::unique_ptr<WaylandPasteboard> sessionPrimary = waylandSelection(seat, WaylandSeat::Selection::Primary);
    sessionPrimary->pastedAlongWith(*sessionClipboard);
    chosen.clipboard = std::move(sessionClipboard);
    chosen.primarySelection = std::move(sessionPrimary);
    // Learnt on the seat's own thread: a compositor slow to answer, or one that never does,
    // holds up nothing here.
    co_await QFuture<void>(seat->whenSetUp());
    const WaylandSeat::Capabilities offered = seat->capabilities();
    QStringList parts;
    if (!offered.connected)
        parts << QStringLiteral("the Wayland compositor could not be reached");
    // Where the compositor has no data control (GNOME), XWayland's selections are the way: the
    // compositor hands them on to Wayland applications, or nothing can.
    for (const auto &[which, name] : {std::pair{WaylandSeat::Selection::Clipboard, QStringLiteral("clipboard")},
                                      std::pair{WaylandSeat::Selection::Primary, QStringLiteral("primary selection")}}) {
        parts << name + QStringLiteral(" through ")
                     + (WaylandPasteboard::throughDataControl(offered, which) ? offered.dataControl
                                                                             : QStringLiteral("XWayland"));
    }
    const QString selections = parts.join(QStringLiteral(", "));
    if (offered.virtualKeyboard) {
        chosen.keys = std::make_unique<WaylandKeySynthesizer>(seat);
        const QString description = selections + QStringLiteral(", paste keys through a virtual keyboard");
        chosen.description = [description] { return description; };
        co_return chosen;
    }
    // GNOME and KDE Plasma: keys through the desktop portal, once the user allowed them;
    // without the portal XTest, which reaches XWayland windows only.
    auto portal = std::make_unique<RemoteDesktopPortalKeys>(QDBusConnection::sessionBus(), keySynthesizer());
    RemoteDesktopPortalKeys *keys = portal.get();
    if (changed)
        QObject::connect(keys, &RemoteDesktopPortalKeys::stateChanged, keys, std::move(changed));
    chosen.keys = std::move(portal);
    chosen.description = [selections, keys] { return selections + QStringLiteral(", ") + keys->description(); };
    co_return chosen;
}

} // namespace quillora
