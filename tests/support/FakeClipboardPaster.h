#pragma once

#include "services/keyboard/ClipboardPaster.h"

#include "Gate.h"

#include <QCoro/QCoroFuture>
#include <QStringList>

namespace quillora::test {

// Records the texts it is asked to paste; the test can hold a paste mid-way.
class FakeClipboardPaster final : public ClipboardPaster {
public:
    QStringList pasted;
    std::shared_ptr<Gate> gate;
    // Whether a paste's token was cancelled by the time it ended.
    QList<bool> cutShort;
    // Pastes begun, the held one included.
    int started = 0;
    // What the focused application does: false, it never fetches the text.
    bool fetched = true;

    QCoro::Task<bool> pasteViaClipboard(QString text, CancellationToken token) override
    {
        ++started;
        if (const std::shared_ptr<Gate> waitFor = gate)
            co_await waitFor->future();
        pasted.append(text);
        cutShort.append(token.isCancelled());
        co_return fetched;
    }
};

} // namespace quillora::test
