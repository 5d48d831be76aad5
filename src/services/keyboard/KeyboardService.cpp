#include "services/keyboard/KeyboardService.h"

#include "foundation/TextTruncation.h"
#include "platform/SystemBackends.h"
#include "services/keyboard/ClipboardPaster.h"
#include "services/logging/Logger.h"

namespace quillora {

KeyboardService &KeyboardService::shared()
{
    // Lives as long as the process, like the monitor it installs.
    static auto *keySource = SystemBackends::modifierKeySource(
                                 [](const QString &warning) { Logger::shared().keyboardLogger.notice(warning); })
                                 .release();
    static auto *paster = ClipboardPaster::createSystemPaster().release();
    static auto *instance = new KeyboardService(keySource, paster);
    return *instance;
}

KeyboardService::KeyboardService(ModifierKeySource *keySource, ClipboardPaster *paster)
    : m_keySource(keySource), m_paster(paster), m_self(std::make_shared<KeyboardService *>(this))
{
}

KeyboardService::~KeyboardService()
{
    // The monitor stays installed; its handler sees the service gone and does nothing.
    *m_self = nullptr;
}

void KeyboardService::startMonitoring()
{
    const LogHandle &log = Logger::shared().keyboardLogger;
    if (!m_keySource->isTrusted()) {
        log.error(QStringLiteral("❌ Accessibility permissions not granted"));
        return;
    }
    if (m_eventMonitor)
        return;
    std::weak_ptr<KeyboardService *> weakSelf = m_self;
    m_eventMonitor = m_keySource->addMonitor([weakSelf](quint64 flags, KeyTarget target) {
        if (auto self = weakSelf.lock(); self && *self)
            (*self)->handleFlagsChanged(flags, target);
    });
    log.info(QStringLiteral("✅ Quillora ready - Hold Fn to record"));
}

void KeyboardService::stopMonitoring()
{
    if (!m_eventMonitor)
        return;
    m_keySource->removeMonitor(*m_eventMonitor);
    m_eventMonitor.reset();
}

void KeyboardService::requestAccessibilityPermission()
{
    if (m_keySource->isTrustedWithPrompt())
        return;
    // Registering a monitor is what lists the app among those asking for trust.
    if (auto token = m_keySource->addMonitor([](quint64, KeyTarget) {}))
        m_keySource->removeMonitor(*token);
}

bool KeyboardService::isAccessibilityTrusted() const
{
    return m_keySource->isTrusted();
}

QString KeyboardService::untrustedReason() const
{
    return m_keySource->untrustedReason();
}

QString KeyboardService::keyWatchingMethod() const
{
    return m_keySource->watchingMethod();
}

QString KeyboardService::keyAccessAdvice() const
{
    return m_keySource->accessAdvice();
}

QString KeyboardService::takeBoundKey(const QString &state, qint64 startedAt, qint64 callerPid)
{
    return m_keySource->takeBoundKey(state, startedAt, callerPid);
}

void KeyboardService::handleFlagsChanged(quint64 flags, KeyTarget target)
{
    const bool fn = flags & ModifierFlag::Function;
    const bool control = flags & ModifierFlag::Control;
    const bool option = flags & ModifierFlag::Option;
    const bool shift = flags & ModifierFlag::Shift;
    const bool command = flags & ModifierFlag::Command;
    // Keys typed into our own windows (the text-translation window, settings) are the user's
    // input there; a key that goes up is still reported, so that a press seen elsewhere ends.
    const bool pressesCount = target == KeyTarget::OtherApplication;

    if (fn && control) {
        if (m_fnKeyPressed && m_controlKeyPressed)
            return;
        m_fnKeyPressed = true;
        m_controlKeyPressed = true;
        if (onFnCtrlPressed && pressesCount)
            onFnCtrlPressed();
        return;
    }

    if (fn && !m_fnKeyPressed) {
        m_fnKeyPressed = true;
        if (onFnKeyPressed && pressesCount)
            onFnKeyPressed(option, shift);
    } else if (!fn && m_fnKeyPressed) {
        m_fnKeyPressed = false;
        if (onFnKeyReleased)
            onFnKeyReleased(option);
    }

    m_controlKeyPressed = control;

    const auto report = [pressesCount](bool pressed, bool &stored, const std::function<void(bool)> &callback) {
        if (pressed == stored)
            return;
        stored = pressed;
        if (callback && (pressesCount || !pressed))
            callback(pressed);
    };
    report(shift, m_shiftKeyPressed, onShiftKeyChanged);
    report(command, m_commandKeyPressed, onCommandKeyChanged);
    report(option, m_optionKeyPressed, onOptionKeyChanged);
}

QString KeyboardService::typingRoute() const
{
    return m_paster ? m_paster->route() : QString();
}

QCoro::Task<bool> KeyboardService::insertText(QString text)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    Logger::shared().keyboardLogger.debug(QStringLiteral("✍️ Inserting text: '%1'").arg(truncatedWithEllipsis(text, 50)));
    // The service's end cuts the paste's pauses; the paste itself still runs to its end.
    const bool fetched = co_await m_paster->pasteViaClipboard(text, alive.token());
    alive.check();
    // A paste the focused application never fetched was warned about instead.
    if (fetched)
        Logger::shared().keyboardLogger.info(QStringLiteral("✅ Text inserted"));
    co_return fetched;
}

} // namespace quillora
