/*
 * Pastes text into the focused app through the clipboard, then puts the user's clipboard back.
 * pasteViaClipboard saves the clipboard's first item and its plain string, writes the text, and
 * posts the paste key down and up with timed pauses. It then waits until the pasteboard reports
 * the paste fetched or a time limit passes, and calls restoreClipboard, which retries restoreOnce
 * a fixed number of times. Every pause goes through the injected Sleep, or sleepFor when none is
 * given. m_lifetime guards each coroutine, so destroying the paster ends its waits.
 */
#include "services/PasteboardClipboardPaster.h"

#include "services/Logger.h"

namespace quillora {

PasteboardClipboardPaster::PasteboardClipboardPaster(std::unique_ptr<Pasteboard> pasteboard,
                                                     std::unique_ptr<KeySynthesizer> keys, Sleep sleep)
    : m_pasteboard(std::move(pasteboard)), m_keys(std::move(keys)), m_sleep(sleep ? std::move(sleep) : Sleep(sleepFor))
{
}

QCoro::Task<> PasteboardClipboardPaster::pasteViaClipboard(QString text, CancellationToken token)
{
    // The guard ties waits to both the caller's token and the paster's lifetime; each
    // alive.check() after a wait stops the sequence once either ends.
    const Lifetime::Guard alive = m_lifetime.guard(token);
    const LogHandle &log = Logger::shared().generalLogger;
    log.debug(QStringLiteral("📋 Using smart clipboard method"));

    // Both are kept because restoreOnce prefers the item's typed representations and uses the
    // string only when none of them could be set.
    const QList<Pasteboard::TypedData> savedItem = m_pasteboard->firstItem();
    const std::optional<QString> savedText = m_pasteboard->string();

    m_pasteboard->clearContents();
    if (!m_pasteboard->setString(text)) {
        // The paste chord would paste whatever the clipboard holds now: not our text.
        log.error(QStringLiteral("❌ Failed to put the text on the clipboard"));
        // The clipboard was already cleared, so the user's contents are put back even though
        // nothing was pasted.
        co_await restoreClipboard(savedItem, savedText, alive.token());
        co_return;
    }

    co_await m_sleep(PutToKeyDown, alive.token());
    alive.check();

    if (!m_keys->createEventSource()) {
        log.error(QStringLiteral("❌ Failed to create CGEventSource"));
        co_await restoreClipboard(savedItem, savedText, alive.token());
        co_return;
    }

    // Armed before the key goes down, so the fetch that this chord causes cannot happen before
    // watching starts.
    m_pasteboard->watchForPaste();
    m_keys->postPasteKey(true);
    co_await m_sleep(KeyDownToKeyUp, alive.token());
    alive.check();
    m_keys->postPasteKey(false);
    co_await m_sleep(KeyUpToRestore, alive.token());
    alive.check();
    co_await waitForPasteFetch();
    alive.check();

    co_await restoreClipboard(savedItem, savedText, alive.token());
    alive.check();
    log.debug(QStringLiteral("✅ Text pasted via clipboard (user's clipboard restored)"));
}

QCoro::Task<> PasteboardClipboardPaster::waitForPasteFetch()
{
    // Not cut short by the caller's cancellation: restoring before the target fetched would
    // paste the user's old clipboard in place of the text, and a cancelled insertion still
    // pastes. Only the paster's own end stops it.
    const Lifetime::Guard alive = m_lifetime.guard();
    std::chrono::milliseconds waited{0};
    // The elapsed time counts only whole sleep steps. For example, a 250 ms limit with 100 ms
    // steps sleeps three times, 300 ms in all, before giving up unfetched.
    while (!m_pasteboard->pasteFetched() && waited < FetchWaitLimit) {
        co_await m_sleep(FetchPollStep, alive.token());
        alive.check();
        waited += FetchPollStep;
    }
}

QCoro::Task<> PasteboardClipboardPaster::restoreClipboard(QList<Pasteboard::TypedData> savedItem,
                                                          std::optional<QString> savedText, CancellationToken token)
{
    const Lifetime::Guard alive = m_lifetime.guard(token);
    const LogHandle &log = Logger::shared().generalLogger;
    // The pause comes only between attempts, so N attempts wait N-1 times and the last failure is
    // followed by the notice.
    for (int attempt = 1; attempt <= RestoreAttempts; ++attempt) {
        if (restoreOnce(savedItem, savedText)) {
            if (attempt > 1)
                log.debug(QStringLiteral("📋 Clipboard restored on attempt %1").arg(attempt));
            co_return;
        }
        if (attempt < RestoreAttempts) {
            log.debug(QStringLiteral("📋 Clipboard restore attempt %1 failed, retrying in 1s...").arg(attempt));
            co_await m_sleep(BetweenRestoreAttempts, alive.token());
            alive.check();
        }
    }
    log.notice(QStringLiteral("⚠️ Could not restore clipboard after %1 attempts").arg(RestoreAttempts));
}

bool PasteboardClipboardPaster::restoreOnce(const QList<Pasteboard::TypedData> &savedItem,
                                            const std::optional<QString> &savedText)
{
    const LogHandle &log = Logger::shared().generalLogger;
    // Cleared first, so even a failed restore no longer leaves the pasted text on the clipboard.
    m_pasteboard->clearContents();

    if (!savedItem.isEmpty()) {
        std::unique_ptr<PasteboardItem> item = m_pasteboard->makeItem();
        bool anySet = false;
        for (const Pasteboard::TypedData &representation : savedItem) {
            // Every pair is tried, even after one failed.
            if (item->setData(representation.type, representation.data))
                anySet = true;
        }
        // When no pair was accepted, control falls through to the saved string.
        if (anySet) {
            std::vector<std::unique_ptr<PasteboardItem>> items;
            items.push_back(std::move(item));
            if (m_pasteboard->writeObjects(std::move(items)))
                return true;
            log.debug(QStringLiteral("📋 writeObjects returned false"));
            return false;
        }
    }

    if (savedText && !savedText->isEmpty()) {
        if (m_pasteboard->setString(*savedText))
            return true;
        log.debug(QStringLiteral("📋 setString returned false"));
        return false;
    }
    // Nothing was worth restoring (no accepted pairs, and no string or an empty one), so the
    // cleared clipboard counts as restored.
    return true;
}

} // namespace quillora
