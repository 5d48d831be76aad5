#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/linux/wayland/WaylandSeat.h"

#include <memory>

struct _XDisplay;

namespace quillora {

// The paste chord through the seat's virtual keyboard, into whatever window has the focus.
// A native Wayland window gets Shift+Insert, which pastes in GTK, Qt and terminals alike
// (the text is put in both selections for it). An XWayland window gets the chord its
// class pastes with, as on X11: only there can the class be known.
class WaylandKeySynthesizer final : public KeySynthesizer {
public:
    explicit WaylandKeySynthesizer(std::shared_ptr<WaylandSeat> seat);
    ~WaylandKeySynthesizer() override;

    WaylandKeySynthesizer(const WaylandKeySynthesizer &) = delete;
    WaylandKeySynthesizer &operator=(const WaylandKeySynthesizer &) = delete;

    // False while the compositor offers no virtual keyboard (or the connection is gone).
    bool createEventSource() override;
    PasteChord pasteChordForFocus() override;
    void postPasteKey(bool down, PasteChord chord = PasteChord::ShiftInsert) override;

private:
    std::shared_ptr<WaylandSeat> m_seat;
    _XDisplay *m_xwayland = nullptr; // to see which X window has the focus, when one does
};

} // namespace quillora
