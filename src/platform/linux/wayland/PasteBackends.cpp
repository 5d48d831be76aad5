#include "platform/SystemBackends.h"

#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/linux/portal/RemoteDesktopPortalKeys.h"
#include "platform/linux/wayland/EitherSelectionFetch.h"
#include "platform/linux/wayland/WaylandKeySynthesizer.h"
#include "platform/linux/wayland/WaylandPasteboard.h"

#include <QDBusConnection>
#include <QStringList>

namespace quillora {

SystemBackends::PasteBackends SystemBackends::pasteBackends(std::function<void()> changed)
{
    PasteBackends chosen;
    // Outside a Wayland session (no WAYLAND_DISPLAY) the X server's own clipboard and XTest.
    const std::shared_ptr<WaylandSeat> seat = WaylandSeat::shared();
    if (!seat) {
        chosen.clipboard = clipboard();
        chosen.primarySelection = primarySelection();
        chosen.keys = keySynthesizer();
        chosen.description = [] { return QString(); };
        return chosen;
    }
    const WaylandSeat::Capabilities offered = seat->capabilities();
    QStringList parts;
    if (!offered.connected)
        parts << QStringLiteral("the Wayland compositor could not be reached");
    // Where the compositor has no data control (GNOME), XWayland's clipboard is the way: the
    // compositor bridges it to Wayland applications, or nothing can.
    if (!offered.dataControl.isEmpty()) {
        chosen.clipboard = std::make_unique<WaylandPasteboard>(seat, WaylandSeat::Selection::Clipboard);
        parts << QStringLiteral("clipboard through ") + offered.dataControl;
    } else {
        chosen.clipboard = clipboard();
        parts << QStringLiteral("clipboard through XWayland");
    }
    if (offered.primarySelection) {
        chosen.primarySelection = std::make_unique<WaylandPasteboard>(seat, WaylandSeat::Selection::Primary);
        parts << QStringLiteral("primary selection through ") + offered.dataControl;
    } else {
        chosen.primarySelection = primarySelection();
        parts << QStringLiteral("primary selection through XWayland");
        // Shift+Insert pastes XWayland's clipboard in a Wayland application as often as its
        // primary selection.
        if (chosen.primarySelection && offered.dataControl.isEmpty())
            chosen.primarySelection = std::make_unique<EitherSelectionFetch>(std::move(chosen.primarySelection), *chosen.clipboard);
    }
    const QString selections = parts.join(QStringLiteral(", "));
    if (offered.virtualKeyboard) {
        chosen.keys = std::make_unique<WaylandKeySynthesizer>(seat);
        const QString description = selections + QStringLiteral(", paste keys through a virtual keyboard");
        chosen.description = [description] { return description; };
        return chosen;
    }
    // GNOME and KDE Plasma: keys through the desktop portal, once the user allowed them;
    // without the portal XTest, which reaches XWayland windows only.
    auto portal = std::make_unique<RemoteDesktopPortalKeys>(QDBusConnection::sessionBus(), keySynthesizer());
    RemoteDesktopPortalKeys *keys = portal.get();
    if (changed)
        QObject::connect(keys, &RemoteDesktopPortalKeys::stateChanged, keys, std::move(changed));
    chosen.keys = std::move(portal);
    chosen.description = [selections, keys] { return selections + QStringLiteral(", ") + keys->description(); };
    return chosen;
}

} // namespace quillora
