#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"

#include <QFuture>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

namespace quillora {

// One connection to the Wayland compositor of the session, for typing from a program whose
// own windows are on XWayland: the seat's clipboard and primary selection through data
// control (ext-data-control-v1, else wlr-data-control-unstable-v1), the paste keys through a
// virtual keyboard (zwp_virtual_keyboard_v1). Neither needs a window or the keyboard focus.
//
// The connection lives in a thread of its own; each call below is queued to it, so requests
// reach the compositor in the order they were made (a selection put before a paste key is
// the selection when the key arrives). Content is read from and written to other clients
// through pipes in that thread too, with a deadline, so no call waits on another client.
// Thread-safe; shared by the pasteboards and the key synthesizer of one process.
class WaylandSeat final {
public:
    enum class Selection { Clipboard, Primary };

    struct Capabilities {
        bool connected = false;
        QString dataControl; // the protocol's name, empty without one
        bool primarySelection = false;
        bool virtualKeyboard = false;
    };

    // The process's connection to the session's compositor ($WAYLAND_DISPLAY), made on first
    // use; null outside a Wayland session (DesktopFacts::isWaylandSession decides).
    static std::shared_ptr<WaylandSeat> shared();

    explicit WaylandSeat(const QString &displayName);
    ~WaylandSeat();
    WaylandSeat(const WaylandSeat &) = delete;
    WaylandSeat &operator=(const WaylandSeat &) = delete;

    // What the compositor offers; nothing until the connection is set up. Never waits.
    Capabilities capabilities() const;
    // Finished once the first exchange with the compositor has told what it offers, or once
    // it was given up (no answer within a bound the seat's own thread keeps, or the connection
    // failed): then with nothing offered. To be awaited; the caller's thread never blocks.
    QFuture<Capabilities> whenSetUp() const;

    // Every type of the selection's current content with its bytes, in the owner's order;
    // types that yield nothing within the read limit are left out. Empty when the selection
    // is empty or cannot be read.
    QFuture<QList<Pasteboard::TypedData>> read(Selection selection);
    static constexpr std::chrono::milliseconds ReadLimit{2000};

    // Makes `representations` the selection's content, served from this process; an id for
    // isOffered(), 0 when there is no data control to put it with.
    quint64 offer(Selection selection, QList<Pasteboard::TypedData> representations);
    void clear(Selection selection);
    // Whether the content `id` is still the selection's (no other client replaced it).
    bool isOffered(quint64 id) const;

    // From arming on: whether a client fetched any content this process offers. Wayland does
    // not say which client asked, so a clipboard manager's fetch counts too.
    void armFetchWatch();
    bool fetchedSinceArmed() const;

    // The chord's keys down or up through the virtual keyboard, with exactly the chord's
    // modifiers: the seat's modifier state is the virtual keyboard's while it types, so
    // modifiers the user holds on another keyboard cannot join in. Keys go by their evdev
    // codes in a keymap of the virtual keyboard's own, the US one, where Insert, Shift and
    // Control sit where every PC keymap has them.
    void sendChord(PasteChord chord, bool down);

private:
    class Worker;

    QThread m_thread;
    Worker *m_worker; // lives in m_thread
    QFuture<Capabilities> m_setUp;
};

} // namespace quillora
