#pragma once

#include "platform/KeySynthesizer.h"

#include <QList>
#include <QTimer>

#include <memory>
#include <optional>

namespace quillora {

// The paste chord through XTest on a connection of its own: Control+V, or what the focused
// application's WM_CLASS asks for (pasteChordForWindowClass). The keycodes are looked up
// from the keysyms in the server's current keymap at every paste, so the chord is right on
// any layout. Modifier keys the user still holds are released before the chord and pressed
// again after it, so the server's state ends up matching the user's fingers. Every key event
// sent is announced to SyntheticKeyLedger first, so the key watcher skips it.
//
// Pressing a key again for the user leaves it down in the XTEST device's own state after the
// user lets go of it on the real keyboard, and the server drops a later XTEST press of a
// modifier it believes down (other tools typing through XTEST would lose it once). So once
// the user has let go, a release is sent through XTEST too; the core state already shows the
// key up, so no client sees it.
//
// The server keeps a key that an XTEST client pressed down after that client is gone. So the
// chord's keys still down are released when the synthesizer is destroyed and when the
// application quits (the program never destroys it), and from the quit on no key goes down
// any more: the teardown that follows may still turn the event loop (Qt Multimedia's audio
// source does as it is destroyed), and a paste waiting there would press its chord with
// nobody left to release it. The modifiers lifted for the chord are not pressed again then:
// nobody would release those either. Made after the application object, so it sees the quit.
class X11KeySynthesizer final : public KeySynthesizer {
public:
    X11KeySynthesizer();
    ~X11KeySynthesizer() override;

    X11KeySynthesizer(const X11KeySynthesizer &) = delete;
    X11KeySynthesizer &operator=(const X11KeySynthesizer &) = delete;

    // Opens the display named by DISPLAY once and checks that it offers XTEST.
    bool createEventSource() override;
    PasteChord pasteChordForFocus() override;
    void postPasteKey(bool down, PasteChord paste = PasteChord::ControlV) override;

private:
    struct Connection;
    struct Chord {
        QList<unsigned> keys; // pressed in this order, released in the reverse (0: no such key)
        QList<unsigned> liftedModifiers;
    };

    Chord lookUpChord(PasteChord paste) const;
    void sendKey(unsigned keycode, bool press);
    // In the reverse of the order they went down.
    void releaseKeys(const QList<unsigned> &keys);
    void settlePressedForUser();
    // Lets go of the chord's keys that are down, and of nothing else.
    void releaseChord();
    void end();

    std::unique_ptr<Connection> m_connection;
    std::optional<Chord> m_chord; // the chord while its key is down
    QList<unsigned> m_pressedForUser; // down in the XTEST device's state on the user's behalf
    QTimer m_settleTimer;
    bool m_ended = false; // the application quit: no key goes down any more
};

} // namespace quillora
