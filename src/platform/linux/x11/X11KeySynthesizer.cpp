#include "platform/linux/x11/X11KeySynthesizer.h"
#include "platform/SystemBackends.h"

#include "platform/linux/x11/PasteChordForWindowClass.h"
#include "platform/linux/x11/SyntheticKeyLedger.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quillora {

namespace {
// Where V, Insert, Left Control and Left Shift sit on a PC keyboard (evdev keycodes). Used
// only when the keymap has no such keysym at all, e.g. a layout without Latin letters:
// toolkits map the key at V's position back to V for shortcuts.
constexpr unsigned FallbackPasteKeycode = 55;
constexpr unsigned FallbackInsertKeycode = 118;
constexpr unsigned FallbackControlKeycode = 37;
constexpr unsigned FallbackShiftKeycode = 50;
constexpr auto SettleInterval = std::chrono::milliseconds(250);

bool isHeld(const char (&keys)[32], unsigned keycode)
{
    return keys[keycode / 8] & (1 << (keycode % 8));
}

struct KeyboardMapping {
    int minKeycode = 0;
    int maxKeycode = 0;
    int symsPerKeycode = 0;
    KeySym *syms = nullptr;

    explicit KeyboardMapping(::Display *display)
    {
        XDisplayKeycodes(display, &minKeycode, &maxKeycode);
        syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1,
                                   &symsPerKeycode);
    }
    ~KeyboardMapping()
    {
        if (syms)
            XFree(syms);
    }
    KeyboardMapping(const KeyboardMapping &) = delete;
    KeyboardMapping &operator=(const KeyboardMapping &) = delete;

    KeySym sym(int keycode, int column) const
    {
        if (!syms || keycode < minKeycode || keycode > maxKeycode || column >= symsPerKeycode)
            return NoSymbol;
        return syms[(keycode - minKeycode) * symsPerKeycode + column];
    }

    // `keycode` when the server has such a key, else 0.
    unsigned valid(unsigned keycode) const
    {
        return int(keycode) >= minKeycode && int(keycode) <= maxKeycode ? keycode : 0;
    }

    // The key producing `keysym` unshifted in the first group, else anywhere in the map.
    unsigned keycodeFor(KeySym keysym) const
    {
        for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
            if (sym(keycode, 0) == keysym)
                return unsigned(keycode);
        }
        for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
            for (int column = 1; column < symsPerKeycode; ++column) {
                if (sym(keycode, column) == keysym)
                    return unsigned(keycode);
            }
        }
        return 0;
    }
};
} // namespace

struct X11KeySynthesizer::Connection {
    ::Display *display = nullptr;
};

X11KeySynthesizer::X11KeySynthesizer()
{
    m_settleTimer.setInterval(SettleInterval);
    QObject::connect(&m_settleTimer, &QTimer::timeout, &m_settleTimer, [this] { settlePressedForUser(); });
    if (QCoreApplication *application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, &m_settleTimer, [this] { end(); });
}

X11KeySynthesizer::~X11KeySynthesizer()
{
    releaseChord();
    if (m_connection)
        XCloseDisplay(m_connection->display);
}

bool X11KeySynthesizer::createEventSource()
{
    if (!m_connection) {
        // The server Qt talks to, which may come from -display rather than DISPLAY.
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        ::Display *display = XOpenDisplay(x11 && x11->display() ? XDisplayString(x11->display()) : nullptr);
        if (!display)
            return false;
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
            XCloseDisplay(display);
            return false;
        }
        m_connection = std::make_unique<Connection>(Connection{display});
    }
    // The server sends every client MappingNotify events whether it asked or not; nothing
    // here reads them (the keymap is fetched afresh per paste), so drop them.
    while (XPending(m_connection->display)) {
        XEvent event;
        XNextEvent(m_connection->display, &event);
    }
    return true;
}

PasteChord X11KeySynthesizer::pasteChordForFocus()
{
    if (!m_connection)
        return PasteChord::ControlV;
    return pasteChordForFocusedWindow(m_connection->display).value_or(PasteChord::ControlV);
}

X11KeySynthesizer::Chord X11KeySynthesizer::lookUpChord(PasteChord paste) const
{
    ::Display *display = m_connection->display;
    const KeyboardMapping mapping(display);
    XModifierKeymap *modifiers = XGetModifierMapping(display);
    // The first key of `keysym`, else the first key of the modifier `mapIndex`, else the PC key.
    const auto modifierKey = [&](KeySym keysym, int mapIndex, unsigned fallback) {
        unsigned keycode = mapping.keycodeFor(keysym);
        if (!keycode && modifiers && modifiers->max_keypermod > 0)
            keycode = modifiers->modifiermap[mapIndex * modifiers->max_keypermod];
        return keycode ? keycode : mapping.valid(fallback);
    };

    Chord chord;
    if (paste == PasteChord::ShiftInsert) {
        unsigned insert = mapping.keycodeFor(XK_Insert);
        chord.keys = {modifierKey(XK_Shift_L, ShiftMapIndex, FallbackShiftKeycode),
                      insert ? insert : mapping.valid(FallbackInsertKeycode)};
    } else {
        unsigned v = mapping.keycodeFor(XK_v);
        if (!v)
            v = mapping.keycodeFor(XK_V);
        if (!v)
            v = mapping.valid(FallbackPasteKeycode);
        chord.keys = {modifierKey(XK_Control_L, ControlMapIndex, FallbackControlKeycode)};
        if (paste == PasteChord::ControlShiftV)
            chord.keys << modifierKey(XK_Shift_L, ShiftMapIndex, FallbackShiftKeycode);
        chord.keys << v;
    }

    char held[32] = {};
    XQueryKeymap(display, held);
    if (modifiers) {
        for (int index = ShiftMapIndex; index <= Mod5MapIndex; ++index) {
            // Lifting a lock key again could toggle its lock.
            if (index == LockMapIndex)
                continue;
            for (int slot = 0; slot < modifiers->max_keypermod; ++slot) {
                const unsigned keycode = modifiers->modifiermap[index * modifiers->max_keypermod + slot];
                if (!keycode || chord.liftedModifiers.contains(keycode))
                    continue;
                const KeySym keysym = mapping.sym(int(keycode), 0);
                if (keysym == XK_Num_Lock || keysym == XK_Caps_Lock || keysym == XK_Shift_Lock)
                    continue;
                if (isHeld(held, keycode))
                    chord.liftedModifiers.append(keycode);
            }
        }
        XFreeModifiermap(modifiers);
    }
    return chord;
}

void X11KeySynthesizer::sendKey(unsigned keycode, bool press)
{
    // No such key on this server: the event cannot be made (and XTest would reject it).
    if (!keycode)
        return;
    SyntheticKeyLedger::instance().expect(keycode, press);
    XTestFakeKeyEvent(m_connection->display, keycode, press ? True : False, CurrentTime);
}

void X11KeySynthesizer::postPasteKey(bool down, PasteChord paste)
{
    if (!m_connection || m_ended)
        return;
    if (down) {
        // Held modifiers would join the chord (Shift+Control+V is another command in many
        // applications): lift them for its duration.
        m_chord = lookUpChord(paste);
        for (unsigned keycode : m_chord->liftedModifiers) {
            sendKey(keycode, false);
            m_pressedForUser.removeAll(keycode); // this release settles it
        }
        for (unsigned keycode : m_chord->keys)
            sendKey(keycode, true);
    } else {
        // The keys that went down, even if the layout changed in between.
        Chord chord = m_chord ? *m_chord : lookUpChord(paste);
        if (!m_chord)
            chord.liftedModifiers.clear(); // nothing was lifted
        m_chord.reset();
        releaseKeys(chord.keys);
        for (unsigned keycode : chord.liftedModifiers) {
            sendKey(keycode, true);
            if (!m_pressedForUser.contains(keycode))
                m_pressedForUser.append(keycode);
        }
        if (!m_pressedForUser.isEmpty())
            m_settleTimer.start();
    }
    // Processed by the server before we go on, so the events are in order with what follows.
    XSync(m_connection->display, False);
}

void X11KeySynthesizer::settlePressedForUser()
{
    // Mid-chord the lifted keys are up on purpose; look again after the chord.
    if (m_chord)
        return;
    char held[32] = {};
    XQueryKeymap(m_connection->display, held);
    for (qsizetype i = m_pressedForUser.size() - 1; i >= 0; --i) {
        const unsigned keycode = m_pressedForUser.at(i);
        if (isHeld(held, keycode))
            continue;
        sendKey(keycode, false);
        m_pressedForUser.removeAt(i);
    }
    XFlush(m_connection->display);
    if (m_pressedForUser.isEmpty())
        m_settleTimer.stop();
}

void X11KeySynthesizer::releaseKeys(const QList<unsigned> &keys)
{
    for (qsizetype i = keys.size() - 1; i >= 0; --i)
        sendKey(keys.at(i), false);
}

void X11KeySynthesizer::releaseChord()
{
    if (!m_connection || !m_chord)
        return;
    releaseKeys(std::exchange(m_chord, std::nullopt)->keys);
    XSync(m_connection->display, False);
}

void X11KeySynthesizer::end()
{
    m_ended = true;
    releaseChord();
}

std::unique_ptr<KeySynthesizer> SystemBackends::keySynthesizer()
{
    return std::make_unique<X11KeySynthesizer>();
}

} // namespace quillora
