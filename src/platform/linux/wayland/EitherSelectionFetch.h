#pragma once

#include "platform/Pasteboard.h"
#include "platform/linux/clipboard/QtPasteboard.h"

#include <memory>

namespace quillora {

// XWayland's primary selection for a paste by Shift+Insert into a Wayland application, which
// reads either selection (GTK and Qt applications the clipboard, terminals the primary
// selection): the text is put in both, and a fetch of either counts as the paste's fetch.
// The compositor hands both on to Wayland applications once it has learnt of them: the
// paste waits for that. Everything else is the primary selection's. `clipboard` is the
// paster's own and outlives this.
class EitherSelectionFetch final : public Pasteboard {
public:
    EitherSelectionFetch(std::unique_ptr<QtPasteboard> primary, QtPasteboard &clipboard);

    QList<TypedData> firstItem() override { return m_primary->firstItem(); }
    std::optional<QString> string() override { return m_primary->string(); }
    QCoro::Task<Contents> readContents() override { return m_primary->readContents(); }
    void clearContents() override { m_primary->clearContents(); }
    bool setString(const QString &text) override { return m_primary->setString(text); }
    std::unique_ptr<PasteboardItem> makeItem() override { return m_primary->makeItem(); }
    bool writeObjects(std::vector<std::unique_ptr<PasteboardItem>> items) override
    {
        return m_primary->writeObjects(std::move(items));
    }
    void watchForPaste() override;
    bool pasteFetched() override;
    bool handedOver() override;

private:
    std::unique_ptr<QtPasteboard> m_primary;
    QtPasteboard &m_clipboard;
};

} // namespace quillora
