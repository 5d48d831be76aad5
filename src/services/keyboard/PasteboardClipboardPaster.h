#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "services/keyboard/ClipboardPaster.h"

#include <chrono>
#include <functional>
#include <optional>

namespace quillora {

// Pastes through a Pasteboard and a KeySynthesizer: save the first item, put the text, post
// the paste chord the focused application pastes with, restore the saved item (with
// retries). For a chord that pastes the primary selection the text goes there as well, and
// the selection's first item is saved and restored the same way. When the text did not
// become the clipboard no chord is posted. Destroying the paster mid-paste ends the call
// with ObjectDestroyedError.
class PasteboardClipboardPaster final : public ClipboardPaster {
public:
    // How the pauses are taken; sleepFor unless a test makes time pass faster.
    using Sleep = std::function<QCoro::Task<bool>(std::chrono::milliseconds, CancellationToken)>;

    static constexpr std::chrono::milliseconds PutToKeyDown{50};
    static constexpr std::chrono::milliseconds KeyDownToKeyUp{10};
    static constexpr std::chrono::milliseconds KeyUpToRestore{100};
    static constexpr std::chrono::milliseconds BetweenRestoreAttempts{1000};
    static constexpr int RestoreAttempts = 3;
    // With lazy handover the restore also waits until the paste target fetched the text, polling
    // at this step, for at most this long beyond KeyUpToRestore. A target that has not asked
    // within a second of the key most likely does not paste at all (no text field has the
    // focus), and the user's clipboard should not stay replaced much longer.
    static constexpr std::chrono::milliseconds FetchPollStep{5};
    static constexpr std::chrono::milliseconds FetchWaitLimit{900};
    // Where the selection reaches the target through another party (Pasteboard::handedOver),
    // the paste key waits for it at most this long; then it goes all the same.
    static constexpr std::chrono::milliseconds HandoverWaitLimit{1000};

    // Without `primarySelection` every chord pastes from `pasteboard` alone.
    PasteboardClipboardPaster(std::unique_ptr<Pasteboard> pasteboard, std::unique_ptr<KeySynthesizer> keys,
                              Sleep sleep = {}, std::unique_ptr<Pasteboard> primarySelection = {});

    QCoro::Task<bool> pasteViaClipboard(QString text, CancellationToken token = {}) override;

private:
    QCoro::Task<> restoreClipboard(Pasteboard &pasteboard, QList<Pasteboard::TypedData> savedItem,
                                   std::optional<QString> savedText, CancellationToken token);
    bool restoreOnce(Pasteboard &pasteboard, const QList<Pasteboard::TypedData> &savedItem,
                     const std::optional<QString> &savedText);
    // False when `source` was not fetched within the limit.
    QCoro::Task<bool> waitForPasteFetch(Pasteboard &source);
    QCoro::Task<> waitForHandover(Pasteboard &source);

    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<KeySynthesizer> m_keys;
    Sleep m_sleep;
    std::unique_ptr<Pasteboard> m_primarySelection;
    Lifetime m_lifetime; // last: see Lifetime
};

} // namespace quillora
