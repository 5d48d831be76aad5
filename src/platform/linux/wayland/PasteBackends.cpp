#include "platform/SystemBackends.h"

#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/linux/clipboard/QtPasteboard.h"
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
    if (!offered.dataControl.isEmpty()) {
        chosen.clipboard = std::make_unique<WaylandPasteboard>(seat, WaylandSeat::Selection::Clipboard);
        parts << QStringLiteral("clipboard through ") + offered.dataControl;
        if (offered.primarySelection) {
            chosen.primarySelection = std::make_unique<WaylandPasteboard>(seat, WaylandSeat::Selection::Primary);
            parts << QStringLiteral("primary selection through ") + offered.dataControl;
        } else {
            chosen.primarySelection = primarySelection();
            parts << QStringLiteral("primary selection through XWayland");
        }
    } else {
        // Without data control (GNOME), XWayland's selections are the way: the compositor
        // hands them on to Wayland applications, or nothing can. Shift+Insert pastes the
        // clipboard in a Wayland application as often as the primary selection.
        auto xwaylandClipboard = std::make_unique<QtPasteboard>();
        chosen.primarySelection = std::make_unique<EitherSelectionFetch>(
            std::make_unique<QtPasteboard>(QtPasteboard::Selection::Primary), *xwaylandClipboard);
        chosen.clipboard = std::move(xwaylandClipboard);
        parts << QStringLiteral("clipboard through XWayland") << QStringLiteral("primary selection through XWayland");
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
