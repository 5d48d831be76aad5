#pragma once

#include "platform/Pasteboard.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>

#include <memory>

namespace quillora {

class PasteboardMimeData;

// The general pasteboard over QClipboard (its Clipboard mode), holding one item; or, made with
// Selection::Primary, the X primary selection (what Shift+Insert and the middle button paste).
//
// On X11 the owner of the clipboard serves its content lazily, when a client asks, so the
// dictated text must still be on offer when the paste target asks for it. The fetch is
// recognised as a read of the content put before watchForPaste() made while Qt serves an X
// SelectionRequest whose requestor window belongs to the client that had the keyboard focus
// when the paste key went down (the target). Fetches by other clients, such as clipboard
// managers reacting to the new content, do not count. When the focus is not a window (None,
// PointerRoot, the root) any client's fetch counts; when this process has the focus the
// paste reads the content in-process, and that read counts. A request Qt refuses (a type not
// offered) reads nothing and does not count.
class QtPasteboard final : public Pasteboard, private QAbstractNativeEventFilter {
public:
    enum class Selection { Clipboard, Primary };

    explicit QtPasteboard(Selection selection = Selection::Clipboard);
    ~QtPasteboard() override;

    QtPasteboard(const QtPasteboard &) = delete;
    QtPasteboard &operator=(const QtPasteboard &) = delete;

    QList<TypedData> firstItem() override;
    std::optional<QString> string() override;
    void clearContents() override;
    bool setString(const QString &text) override;
    std::unique_ptr<PasteboardItem> makeItem() override;
    bool writeObjects(std::vector<std::unique_ptr<PasteboardItem>> items) override;
    void watchForPaste() override;
    bool pasteFetched() override;

    // Whether another client asked for the types of the content put last: a compositor that
    // hands XWayland's selections on to Wayland applications does so as soon as it learns of
    // a new owner.
    bool typesAsked() const { return m_typesAsked; }

private:
    struct X11Connection;
    struct FetchWatch;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    bool put(QList<TypedData> representations);
    bool ownsClipboard(const PasteboardMimeData *content) const;

    QClipboard::Mode m_mode;
    std::unique_ptr<X11Connection> m_x11;
    std::shared_ptr<FetchWatch> m_watch;
    bool m_typesAsked = false;
    // What firstItem() just read, until control returns to the event loop: reading another
    // client's clipboard costs a round trip through that client per type, and within one
    // stretch of code nothing could tell a second read from this one.
    std::shared_ptr<std::optional<QList<TypedData>>> m_justRead;
};

} // namespace quillora
