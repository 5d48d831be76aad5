#include "platform/SystemBackends.h"

#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/linux/wayland/WaylandKeySynthesizer.h"
#include "platform/linux/wayland/WaylandPasteboard.h"

#include <QStringList>

namespace quillora {

SystemBackends::PasteBackends SystemBackends::pasteBackends()
{
    PasteBackends chosen;
    // Outside a Wayland session (no WAYLAND_DISPLAY) the X server's own clipboard and XTest.
    const std::shared_ptr<WaylandSeat> seat = WaylandSeat::shared();
    if (!seat) {
        chosen.clipboard = clipboard();
        chosen.primarySelection = primarySelection();
        chosen.keys = keySynthesizer();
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
    }
    if (offered.virtualKeyboard) {
        chosen.keys = std::make_unique<WaylandKeySynthesizer>(seat);
        parts << QStringLiteral("paste keys through a virtual keyboard");
    } else {
        // Reaches XWayland windows only.
        chosen.keys = keySynthesizer();
        parts << QStringLiteral("paste keys through XTest (XWayland windows only)");
    }
    chosen.description = parts.join(QStringLiteral(", "));
    return chosen;
}

} // namespace quillora
