#include "platform/linux/session/WaylandModifierKeySource.h"

#include "foundation/UserDefaults.h"
#include "platform/linux/portal/GlobalShortcutsPortal.h"
#include "platform/linux/session/SessionPeers.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

namespace quillora {

QString WaylandModifierKeySource::keyBindingsSeenKey()
{
    return QStringLiteral("keyBindingsSeen");
}

WaylandModifierKeySource::WaylandModifierKeySource(WarningHandler warningHandler)
    : WaylandModifierKeySource(std::move(warningHandler), Options())
{
}

WaylandModifierKeySource::WaylandModifierKeySource(WarningHandler warningHandler, Options options)
    : m_warningHandler(warningHandler), m_options(std::move(options)), m_fnKeySetting(std::move(warningHandler))
{
    if (m_options.program.isEmpty())
        m_options.program = QCoreApplication::applicationFilePath();
    if (m_options.appId.isEmpty())
        m_options.appId = QGuiApplication::desktopFileName();
    m_facts = DesktopFacts::ofSession(m_options.environment);
    m_facts.keyBindingsSeen = UserDefaults::standard().boolValue(keyBindingsSeenKey()).value_or(false);
    // The desktop's shortcuts are asked for now, so that shortcuts accepted at an earlier start
    // are bound again before the first look at trust.
    refresh();
}

WaylandModifierKeySource::~WaylandModifierKeySource() = default;

void WaylandModifierKeySource::refresh()
{
    // Reading keyboards goes on once it runs: the folder is watched for keyboards that come.
    if (m_keyboards && m_keyboards->isRunning()) {
        m_facts.inputDevices.keyboards = m_keyboards->keyboardCount();
    } else {
        // Which keys count is known only once the setting is read; a device with any key of the
        // keymap's modifiers is a keyboard.
        const EvdevKeyClasses classes(m_fnKeySetting);
        const auto watched = [&classes](int code) { return classes.isFollowed(code); };
        m_facts.inputDevices = InputDeviceKeyboards::survey(
            m_options.inputFolder, m_options.deviceProbe.value_or(InputDeviceKeyboards::evdevProbe(watched)));
    }
    m_facts.globalShortcuts = m_portal ? m_portal->state() : PortalShortcuts::Unknown;
    m_choice = chooseKeyWatching(m_facts);
    if (m_keyboards && m_keyboards->isRunning())
        m_choice = {KeyWatching::InputDevices, true};
    if (m_choice.way == KeyWatching::GlobalShortcuts && !m_portal) {
        m_portal = std::make_unique<GlobalShortcutsPortal>(m_options.portalBus.value_or(QDBusConnection::sessionBus()),
                                                           m_options.appId);
        connect(m_portal.get(), &GlobalShortcutsPortal::stateChanged, this, [this] { refresh(); });
        connect(m_portal.get(), &GlobalShortcutsPortal::heldChanged, this, &WaylandModifierKeySource::shortcutsChanged);
        m_portal->start();
        // A portal that cannot be reached says so at once.
        m_facts.globalShortcuts = m_portal->state();
        m_choice = chooseKeyWatching(m_facts);
    }
    if (!m_loggedChoice || m_loggedChoice->way != m_choice.way || m_loggedChoice->works != m_choice.works) {
        m_loggedChoice = m_choice;
        if (m_warningHandler)
            m_warningHandler(QStringLiteral("⌨️ Keys: ") + keyWatchingDescription(m_facts, m_choice));
    }
    // Monitors follow the way chosen.
    if (!m_monitors.isEmpty() && m_active != m_choice.way) {
        stopWay();
        startWay();
    }
}

bool WaylandModifierKeySource::isTrusted()
{
    refresh();
    return m_choice.works;
}

bool WaylandModifierKeySource::isTrustedWithPrompt()
{
    return isTrusted();
}

QString WaylandModifierKeySource::untrustedReason()
{
    refresh();
    return keyWatchingShortfall(m_facts, m_choice);
}

QString WaylandModifierKeySource::watchingMethod()
{
    refresh();
    return keyWatchingDescription(m_facts, m_choice);
}

QString WaylandModifierKeySource::accessAdvice()
{
    refresh();
    return m_choice.works ? QString() : keyWatchingAdvice(m_facts, m_options.program);
}

std::optional<ModifierKeySource::Token> WaylandModifierKeySource::addMonitor(Handler handler)
{
    const bool first = m_monitors.isEmpty();
    const Token token = m_monitors.add(std::move(handler));
    if (first) {
        refresh();
        startWay();
    }
    return token;
}

void WaylandModifierKeySource::removeMonitor(Token token)
{
    if (m_monitors.remove(token) && m_monitors.isEmpty())
        stopWay();
}

void WaylandModifierKeySource::startWay()
{
    m_active = m_choice.way;
    switch (m_choice.way) {
    case KeyWatching::InputDevices: {
        m_classes = std::make_unique<EvdevKeyClasses>(m_fnKeySetting);
        const auto watched = [classes = m_classes.get()](int code) { return classes->isFollowed(code); };
        m_keyboards = std::make_unique<InputDeviceKeyboards>(
            m_options.inputFolder, watched, m_options.deviceProbe.value_or(InputDeviceKeyboards::evdevProbe(watched)));
        connect(m_keyboards.get(), &InputDeviceKeyboards::heldKeysChanged, this,
                &WaylandModifierKeySource::keyboardKeysChanged);
        m_keyboards->start();
        // Keys already down count from the start, without a change being told.
        m_word = m_classes->flagsOf(m_keyboards->heldKeys());
        break;
    }
    case KeyWatching::KeyBindings:
        m_word = 0;
        // A binding's press that came before anyone watched (the first one, which made the
        // bindings count as set up) is told now if its key is still down.
        if (m_boundKeys.current() != 0) {
            QMetaObject::invokeMethod(
                this, [this] {
                    if (m_active == KeyWatching::KeyBindings)
                        deliver(m_boundKeys.current());
                },
                Qt::QueuedConnection);
        }
        break;
    case KeyWatching::GlobalShortcuts:
        // Shortcuts already held count from the start, without a change being told.
        m_word = shortcutWord();
        break;
    case KeyWatching::XInput:
        m_word = 0;
        break;
    }
}

quint64 WaylandModifierKeySource::shortcutWord() const
{
    quint64 word = 0;
    if (m_portal && m_portal->held().contains(GlobalShortcutsPortal::dictateId()))
        word |= ModifierFlag::Function;
    if (m_portal && m_portal->held().contains(GlobalShortcutsPortal::translateId()))
        word |= ModifierFlag::Function | ModifierFlag::Control;
    return word;
}

void WaylandModifierKeySource::shortcutsChanged()
{
    if (m_active == KeyWatching::GlobalShortcuts)
        deliver(shortcutWord());
}

void WaylandModifierKeySource::stopWay()
{
    m_active.reset();
    m_keyboards.reset();
    m_classes.reset();
    m_word = 0;
}

void WaylandModifierKeySource::keyboardKeysChanged()
{
    if (m_classes && m_keyboards)
        deliver(m_classes->flagsOf(m_keyboards->heldKeys()));
}

void WaylandModifierKeySource::deliver(quint64 word)
{
    if (word == m_word)
        return;
    m_word = word;
    m_monitors.dispatch(word, currentTarget());
}

KeyTarget WaylandModifierKeySource::currentTarget()
{
    // The program's windows are X11 clients: XWayland gives one of them the focus only while
    // the compositor has given it to that window.
    const bool ours = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && QGuiApplication::focusWindow();
    return ours ? KeyTarget::OwnWindow : KeyTarget::OtherApplication;
}

QString WaylandModifierKeySource::takeBoundKey(const QString &state, qint64 startedAt, qint64 callerPid)
{
    // Anything on the session bus may call; a key handed over starts the microphone.
    if (!SessionPeers::runsProgram(callerPid, m_options.program)
        && callerPid != SessionPeers::compositorPid(m_options.environment))
        return QStringLiteral("Only Quillora itself or the compositor may hand keys over.");
    const std::optional<QList<quint64>> words = BoundKeys::wordsOf(state);
    if (!words)
        return QStringLiteral("'%1' is not a key state (%2).").arg(state.left(40), BoundKeys::usage());
    refresh();
    if (m_choice.way != KeyWatching::KeyBindings)
        return QStringLiteral("Quillora watches the keys through %1 here: key bindings are not used.")
            .arg(keyWatchingDescription(m_facts, m_choice));
    if (!m_facts.keyBindingsSeen) {
        m_facts.keyBindingsSeen = true;
        UserDefaults::standard().setValue(keyBindingsSeenKey(), true);
        refresh();
    }
    const QList<quint64> told = m_boundKeys.take(*words, startedAt);
    if (m_active == KeyWatching::KeyBindings) {
        for (quint64 word : told)
            deliver(word);
    }
    return {};
}

} // namespace quillora
