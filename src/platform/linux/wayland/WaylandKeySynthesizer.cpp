/*
 * Sends paste chords through the shared seat's virtual keyboard; whether one exists is read from
 * the seat's capabilities, which stay empty until set-up ends.
 */
#include "platform/linux/wayland/WaylandKeySynthesizer.h"

namespace quillora {

WaylandKeySynthesizer::WaylandKeySynthesizer(std::shared_ptr<WaylandSeat> seat) : m_seat(std::move(seat))
{
}

bool WaylandKeySynthesizer::createEventSource()
{
    m_focus.connect();
    return m_seat->capabilities().virtualKeyboard;
}

PasteChord WaylandKeySynthesizer::pasteChordForFocus()
{
    return m_focus.chord();
}

void WaylandKeySynthesizer::postPasteKey(bool down, PasteChord chord)
{
    m_seat->sendChord(chord, down);
}

} // namespace quillora
