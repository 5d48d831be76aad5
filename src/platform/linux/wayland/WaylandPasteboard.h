#pragma once

#include "foundation/Async.h"
#include "platform/Pasteboard.h"
#include "platform/linux/clipboard/QtPasteboard.h"
#include "platform/linux/wayland/WaylandSeat.h"

#include <memory>

namespace quillora {

// The clipboard or the primary selection in a Wayland session: through the seat's data
// control where the compositor offers it (wlroots, KDE), readable and settable without a
// window or the keyboard focus, the content served from this process; else XWayland's
// selection, which the compositor bridges to its Wayland clients where it can (GNOME). Which
// of the two is asked of the seat at each call (throughDataControl), so one made before the
// compositor has answered works from its answer on.
//
// The paste target's fetch is a request to send the content. Shift+Insert pastes the
// clipboard in GTK and Qt applications and the primary selection in terminals, and the text
// goes into both for it: so a fetch of any content this process offers counts (Wayland does
// not say who fetched; a clipboard manager's fetch counts too). Where both selections go
// through XWayland the same holds for the primary selection made to paste along with the
// clipboard (pastedAlongWith): a fetch of either counts, and the compositor, which hands
// XWayland's selections on to Wayland applications once it has learnt of them, must have taken
// both on before the paste key (handedOver).
class WaylandPasteboard final : public Pasteboard {
public:
    // `xwayland`: the same selection as XWayland has it.
    WaylandPasteboard(std::shared_ptr<WaylandSeat> seat, WaylandSeat::Selection selection,
                      std::unique_ptr<QtPasteboard> xwayland);

    // For the primary selection a paste by Shift+Insert reads: `clipboard` gets the text as
    // well, and outlives this.
    void pastedAlongWith(WaylandPasteboard &clipboard);

    // The one choice of the way to a selection: data control where the compositor offers it
    // for that selection.
    static bool throughDataControl(const WaylandSeat::Capabilities &offered, WaylandSeat::Selection selection);

    // Waits for the compositor's first answer, without holding up the calling thread.
    QCoro::Task<Contents> readContents() override;
    // Through data control both wait for the read (at most WaylandSeat::ReadLimit);
    // readContents() does not.
    QList<TypedData> firstItem() override;
    std::optional<QString> string() override;
    void clearContents() override;
    bool setString(const QString &text) override;
    std::unique_ptr<PasteboardItem> makeItem() override;
    bool writeObjects(std::vector<std::unique_ptr<PasteboardItem>> items) override;
    void watchForPaste() override;
    bool pasteFetched() override;
    bool handedOver() override;

    // The plain text among `representations`, by the types text is offered as.
    static std::optional<QString> textOf(const QList<TypedData> &representations);

private:
    bool put(QList<TypedData> representations);
    bool dataControl() const;
    // The clipboard pasted along with this one through XWayland, if any.
    QtPasteboard *xwaylandAlong() const;

    std::shared_ptr<WaylandSeat> m_seat;
    WaylandSeat::Selection m_selection;
    std::unique_ptr<QtPasteboard> m_xwayland;
    WaylandPasteboard *m_along = nullptr;
    quint64 m_offered = 0; // what this pasteboard put last
    Lifetime m_lifetime; // last: see Lifetime
};

} // namespace quillora
