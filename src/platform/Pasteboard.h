#pragma once

#include "platform/PasteboardItem.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace quillora {

// The system's general pasteboard (the clipboard). Main thread only.
class Pasteboard {
public:
    // One representation of an item: a type and the bytes stored for it.
    struct TypedData {
        QString type;
        QByteArray data;
        friend bool operator==(const TypedData &, const TypedData &) = default;
    };

    virtual ~Pasteboard() = default;

    // The first item's representations in the item's own type order, leaving out types that
    // yield no data; empty when the pasteboard holds no item.
    virtual QList<TypedData> firstItem() = 0;
    // The pasteboard's string for the plain-text type, if it has one.
    virtual std::optional<QString> string() = 0;

    struct Contents {
        QList<TypedData> firstItem;
        std::optional<QString> string;
    };
    // firstItem() and string() together. A pasteboard whose content comes from another
    // process through a pipe reads it without holding up the calling thread.
    virtual QCoro::Task<Contents> readContents()
    {
        Contents contents{firstItem(), string()};
        co_return contents;
    }
    virtual void clearContents() = 0;
    // Puts `text` for the plain-text type; false when the pasteboard did not take it.
    virtual bool setString(const QString &text) = 0;
    virtual std::unique_ptr<PasteboardItem> makeItem() = 0;
    // Replaces the contents with `items`; false when the pasteboard did not take them.
    virtual bool writeObjects(std::vector<std::unique_ptr<PasteboardItem>> items) = 0;

    // Where the content is handed over lazily (X11: the target asks the owner for it only when
    // it handles the paste), replacing the content before the target fetched it would paste the
    // replacement. watchForPaste() is called right before the paste key goes down;
    // pasteFetched() then tells whether waiting is over: the paste target fetched the current
    // content since, or that content is no longer on offer. A pasteboard that copies the
    // content when it is written never needs to wait.
    virtual void watchForPaste() {}
    virtual bool pasteFetched() { return true; }
    // Where the content reaches applications only through another party (XWayland's selections
    // reach Wayland applications through the compositor, which takes each new content on as it
    // learns of it), whether that party has the content put last: a paste before it does
    // would paste the content before. True where nothing stands between.
    virtual bool handedOver() { return true; }
};

} // namespace quillora
