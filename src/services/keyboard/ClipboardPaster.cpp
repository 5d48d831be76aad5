#include "services/keyboard/ClipboardPaster.h"

#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/SystemBackends.h"
#include "services/keyboard/PasteboardClipboardPaster.h"
#include "services/logging/Logger.h"

namespace quillora {

namespace {

// The session's paster. In a Wayland session its backends are chosen from what the compositor
// offers, which the compositor tells in its own time: the paster exists at once, and a paste
// that comes before the choice waits for it.
class SessionClipboardPaster final : public ClipboardPaster {
public:
    SessionClipboardPaster() { detach(choose()); }

    QCoro::Task<bool> pasteViaClipboard(QString text, CancellationToken token) override
    {
        const Lifetime::Guard alive = m_lifetime.guard(token);
        // The caller's token cuts pauses, not the paste: only this object's end stops the wait.
        const Lifetime::Guard own = m_lifetime.guard();
        std::shared_ptr<ClipboardPaster> chosen;
        try {
            chosen = co_await m_chosen->wait(own.token());
        } catch (const CancelledError &) {
        }
        alive.check();
        const bool pasted = co_await chosen->pasteViaClipboard(std::move(text), alive.token());
        alive.check();
        co_return pasted;
    }

private:
    QCoro::Task<> choose()
    {
        const Lifetime::Guard alive = m_lifetime.guard();
        // The desktop's answers come after the choice (keys allowed, turned down): a change of
        // the route is worth the user's notice. The keys may outlive this by a paste under way.
        // Named: GCC 12 destroys a temporary built inside a co_await twice.
        std::function<void()> changed = [this, alive] {
            if (alive.isAlive())
                showRoute(true);
        };
        SystemBackends::PasteBackends backends = co_await SystemBackends::pasteBackends(std::move(changed));
        alive.check();
        m_describe = std::move(backends.description);
        showRoute(false);
        m_chosen->setValue(std::make_shared<PasteboardClipboardPaster>(
            std::move(backends.clipboard), std::move(backends.keys), PasteboardClipboardPaster::Sleep(),
            std::move(backends.primarySelection)));
    }

    void showRoute(bool change)
    {
        const QString description = m_describe ? m_describe() : QString();
        if (description == m_route)
            return;
        m_route = description;
        const LogHandle &log = Logger::shared().keyboardLogger;
        if (change)
            log.notice(QStringLiteral("⌨️ Typing: ") + description);
        else
            log.info(QStringLiteral("⌨️ Typing: ") + description);
    }

    // Says the chosen route; valid while m_chosen holds the chosen paster.
    std::function<QString()> m_describe;
    std::shared_ptr<SharedResult<std::shared_ptr<ClipboardPaster>>> m_chosen =
        SharedResult<std::shared_ptr<ClipboardPaster>>::create();
    Lifetime m_lifetime; // last: see Lifetime
};

} // namespace

std::unique_ptr<ClipboardPaster> ClipboardPaster::createSystemPaster()
{
    return std::make_unique<SessionClipboardPaster>();
}

} // namespace quillora
