#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/linux/wayland/WaylandSeat.h"
#include "platform/linux/wayland/XWaylandFocusChord.h"

#include <memory>

namespace quillora {

// The paste chord through the seat's virtual keyboard, into whatever window has the focus
// (the chord as XWaylandFocusChord picks it).
class WaylandKeySynthesizer final : public KeySynthesizer {
public:
    explicit WaylandKeySynthesizer(std::shared_ptr<WaylandSeat> seat);

    // False while the compositor offers no virtual keyboard (or the connection is gone).
    bool createEventSource() override;
    PasteChord pasteChordForFocus() override;
    void postPasteKey(bool down, PasteChord chord = PasteChord::ShiftInsert) override;

private:
    std::shared_ptr<WaylandSeat> m_seat;
    XWaylandFocusChord m_focus;
};

} // namespace quillora
