/*
 * Pastes text through the clipboard by saving its first item and its string, putting the text,
 * posting the paste chord and then restoring what was saved. When the focused application pastes
 * with Shift+Insert and a primary selection is given, the text goes to the selection as well,
 * which is saved and restored the same way. The fetch and handover waits are bound only to the
 * paster's own lifetime, so the caller's token never cuts them. Restores run whether or not the
 * target fetched the text, and the result says whether it did.
 */
#include "services/keyboard/PasteboardClipboardPaster.h"

#include "services/logging/Logger.h"

namespace quillora {

// An empty Sleep falls back to sleepFor, so m_sleep is always callable.
PasteboardClipboardPaster::PasteboardClipboardPaster(std::unique_ptr<Pasteboard> pasteboard,
                                                     std::unique_ptr<KeySynthesizer> keys, Sleep sleep,
                                                     std::unique_ptr<Pasteboard> primarySelection)
    : m_pasteboard(std::move(pasteboard)), m_keys(std::move(keys)), m_sleep(sleep ? std::move(sleep) : Sleep(sleepFor)),
      m_primarySelection(std::move(primarySelection))
{
}

QCoro::Task<bool> PasteboardClipboardPaster::pasteViaClipboard(QString text, CancellationToken token)
{
    // Each alive.check() after an await ends the call once the paster is gone; the caller's token
    // only shortens the pauses.
    const Lifetime::Guard alive = m_lifetime.guard(token);
    const LogHandle &log = Logger::shared().generalLogger;
    log.debug(QStringLiteral("📋 Using smart clipboard method"));

    // Read before clearContents, which would otherwise wipe the user's clipboard for good.
    const Pasteboard::Contents saved = co_await m_pasteboard->readContents();
    alive.check();
    const QList<Pasteboard::TypedData> &savedItem = saved.firstItem;
    const std::optional<QString> &savedText = saved.string;

    m_pasteboard->clearContents();
    if (!m_pasteboard->setString(text)) {
        // The paste chord would paste whatever the clipboard holds now: not our text.
        log.error(QStringLiteral("❌ Failed to put the text on the clipboard"));
        // No chord has been posted yet, so the only step left is putting the user's clipboard
        // back.
        co_await restoreClipboard(*m_pasteboard, savedItem, savedText, alive.token());
        co_return false;
    }

    co_await m_sleep(PutToKeyDown, alive.token());
    alive.check();

    if (!m_keys->createEventSource()) {
        log.error(QStringLiteral("❌ Failed to create CGEventSource"));
        co_await restoreClipboard(*m_pasteboard, savedItem, savedText, alive.token());
        co_return false;
    }

    // Where the focused application reads the paste from.
    const PasteChord chord = m_keys->pasteChordForFocus();
    Pasteboard *source = m_pasteboard.get();
    // A Shift+Insert chord without a primary selection still reads from the clipboard, which
    // already holds the text.
    const bool viaPrimary = chord == PasteChord::ShiftInsert && m_primarySelection;
    QList<Pasteboard::TypedData> savedPrimaryItem;
    std::optional<QString> savedPrimaryText;
    if (viaPrimary) {
        const Pasteboard::Contents savedPrimary = co_await m_primarySelection->readContents();
        alive.check();
        savedPrimaryItem = savedPrimary.firstItem;
        savedPrimaryText = savedPrimary.string;
        m_primarySelection->clearContents();
        if (!m_primarySelection->setString(text)) {
            log.error(QStringLiteral("❌ Failed to put the text on the primary selection"));
            // The primary selection was already cleared, so both must be restored, the clipboard
            // first.
            co_await restoreClipboard(*m_pasteboard, savedItem, savedText, alive.token());
            alive.check();
            co_await restoreClipboard(*m_primarySelection, savedPrimaryItem, savedPrimaryText, alive.token());
            co_return false;
        }
        source = m_primarySelection.get();
    }

    // Armed before any key goes out, so a fetch caused by the chord is the one pasteFetched
    // reports.
    source->watchForPaste();
    co_await waitForHandover(*source);
    alive.check();
    m_keys->postPasteKey(true, chord);
    co_await m_sleep(KeyDownToKeyUp, alive.token());
    alive.check();
    m_keys->postPasteKey(false, chord);
    co_await m_sleep(KeyUpToRestore, alive.token());
    alive.check();
    // The clipboard stays replaced for about a second at most after key up: the 100 ms pause plus
    // up to 900 ms of polling.
    const bool fetched = co_await waitForPasteFetch(*source);
    alive.check();

    // Runs even when nothing was fetched, so the user's clipboard never stays replaced.
    co_await restoreClipboard(*m_pasteboard, savedItem, savedText, alive.token());
    alive.check();
    if (viaPrimary) {
        co_await restoreClipboard(*m_primarySelection, savedPrimaryItem, savedPrimaryText, alive.token());
        alive.check();
    }
    if (!fetched) {
        log.notice(QStringLiteral("⚠️ Text not pasted: the focused application did not fetch it (user's clipboard restored)"));
        co_return false;
    }
    log.debug(QStringLiteral("✅ Text pasted via clipboard (user's clipboard restored)"));
    co_return true;
}

QCoro::Task<bool> PasteboardClipboardPaster::waitForPasteFetch(Pasteboard &source)
{
    // Not cut short by the caller's cancellation: restoring before the target fetched would
    // paste the user's old clipboard in place of the text, and a cancelled insertion still
    // pastes. Only the paster's own end stops it.
    const Lifetime::Guard alive = m_lifetime.guard();
    // Worked example: with a 5 ms step and a 900 ms limit there are at most 180 sleeps. The last
    // pasteFetched check comes at 900 ms, and a miss there returns false.
    std::chrono::milliseconds waited{0};
    while (!source.pasteFetched()) {
        if (waited >= FetchWaitLimit)
            co_return false;
        co_await m_sleep(FetchPollStep, alive.token());
        alive.check();
        waited += FetchPollStep;
    }
    co_return true;
}

QCoro::Task<> PasteboardClipboardPaster::waitForHandover(Pasteboard &source)
{
    // Cut short by nothing but the paster's end, as the fetch wait is: a paste key before
    // the hand-over would paste what the selection held before.
    const Lifetime::Guard alive = m_lifetime.guard();
    std::chrono::milliseconds waited{0};
    // At most 200 polls of 5 ms each. A handover that never comes only delays the key; it does not
    // fail the paste.
    while (!source.handedOver() && waited < HandoverWaitLimit) {
        co_await m_sleep(FetchPollStep, alive.token());
        alive.check();
        waited += FetchPollStep;
    }
}

QCoro::Task<> PasteboardClipboardPaster::restoreClipboard(Pasteboard &pasteboard,
                                                          QList<Pasteboard::TypedData> savedItem,
                                                          std::optional<QString> savedText, CancellationToken token)
{
    // Here the caller's token may shorten the 1 s pauses between attempts.
    const Lifetime::Guard alive = m_lifetime.guard(token);
    const LogHandle &log = Logger::shared().generalLogger;
    // With 3 attempts, a restore that keeps failing takes two 1000 ms pauses and then logs one
    // notice.
    for (int attempt = 1; attempt <= RestoreAttempts; ++attempt) {
        if (restoreOnce(pasteboard, savedItem, savedText)) {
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

bool PasteboardClipboardPaster::restoreOnce(Pasteboard &pasteboard, const QList<Pasteboard::TypedData> &savedItem,
                                            const std::optional<QString> &savedText)
{
    const LogHandle &log = Logger::shared().generalLogger;
    // Cleared first so the pasted text does not linger, even when there is nothing saved to put
    // back.
    pasteboard.clearContents();

    // The typed representations come first. The plain string is used only when no item was saved
    // or no representation was accepted.
    if (!savedItem.isEmpty()) {
        std::unique_ptr<PasteboardItem> item = pasteboard.makeItem();
        bool anySet = false;
        for (const Pasteboard::TypedData &representation : savedItem) {
            // Every pair is tried, even after one failed.
            if (item->setData(representation.type, representation.data))
                anySet = true;
        }
        if (anySet) {
            std::vector<std::unique_ptr<PasteboardItem>> items;
            items.push_back(std::move(item));
            if (pasteboard.writeObjects(std::move(items)))
                return true;
            log.debug(QStringLiteral("📋 writeObjects returned false"));
            return false;
        }
    }

    if (savedText && !savedText->isEmpty()) {
        if (pasteboard.setString(*savedText))
            return true;
        log.debug(QStringLiteral("📋 setString returned false"));
        return false;
    }
    // Nothing was saved, so the cleared pasteboard matches what the user had and counts as
    // restored.
    return true;
}

} // namespace quillora
