#include "platform/SystemBackends.h"

#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/linux/clipboard/QtPasteboard.h"
#include "platform/linux/wayland/WaylandKeySynthesizer.h"
#include "platform/linux/wayland/WaylandPasteboard.h"

#include <QCoro/QCoroFuture>
#include <QStringList>

namespace quillora {

namespace {

// A selection of the session: the X server's own outside a Wayland session; in one, the
// way WaylandPasteboard chooses from what the compositor offers.
std::unique_ptr<Pasteboard> selection(WaylandSeat::Selection which)
{
    const QtPasteboard::Selection x = which == WaylandSeat::Selection::Primary ? QtPasteboard::Selection::Primary
                                                                              : QtPasteboard::Selection::Clipboard;
    auto own = std::make_unique<QtPasteboard>(x);
    std::shared_ptr<WaylandSeat> seat = WaylandSeat::shared();
    if (!seat)
        return own;
    return std::make_unique<WaylandPasteboard>(std::move(seat), which, std::move(own));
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

QCoro::Task<SystemBackends::PasteBackends> SystemBackends::pasteBackends()
{
    PasteBackends chosen;
    chosen.clipboard = clipboard();
    chosen.primarySelection = primarySelection();
    // Outside a Wayland session the X server's own clipboard and XTest.
    const std::shared_ptr<WaylandSeat> seat = WaylandSeat::shared();
    if (!seat) {
        chosen.keys = keySynthesizer();
        co_return chosen;
    }
    // Learnt on the seat's own thread: a compositor slow to answer, or one that never does,
    // holds up nothing here.
    co_await QFuture<void>(seat->whenSetUp());
    const WaylandSeat::Capabilities offered = seat->capabilities();
    QStringList parts;
    if (!offered.connected)
        parts << QStringLiteral("the Wayland compositor could not be reached");
    // Where the compositor has no data control (GNOME), XWayland's clipboard is the way: the
    // compositor bridges it to Wayland applications, or nothing can.
    if (WaylandPasteboard::throughDataControl(offered, WaylandSeat::Selection::Clipboard))
        parts << QStringLiteral("clipboard through ") + offered.dataControl;
    else
        parts << QStringLiteral("clipboard through XWayland");
    if (WaylandPasteboard::throughDataControl(offered, WaylandSeat::Selection::Primary))
        parts << QStringLiteral("primary selection through ") + offered.dataControl;
    else
        parts << QStringLiteral("primary selection through XWayland");
    if (offered.virtualKeyboard) {
        chosen.keys = std::make_unique<WaylandKeySynthesizer>(seat);
        parts << QStringLiteral("paste keys through a virtual keyboard");
    } else {
        // Reaches XWayland windows only.
        chosen.keys = keySynthesizer();
        parts << QStringLiteral("paste keys through XTest (XWayland windows only)");
    }
    chosen.description = parts.join(QStringLiteral(", "));
    co_return chosen;
}

} // namespace quillora
