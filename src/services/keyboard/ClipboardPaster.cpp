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
        SystemBackends::PasteBackends backends = co_await SystemBackends::pasteBackends();
        alive.check();
        if (!backends.description.isEmpty())
            Logger::shared().keyboardLogger.info(QStringLiteral("⌨️ Typing: ") + backends.description);
        m_route = backends.description;
        m_chosen->setValue(std::make_shared<PasteboardClipboardPaster>(
            std::move(backends.clipboard), std::move(backends.keys), PasteboardClipboardPaster::Sleep(),
            std::move(backends.primarySelection)));
    }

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
