#pragma once

#include "platform/Pasteboard.h"
#include "platform/PasteboardItem.h"

#include <memory>
#include <optional>
#include <vector>

namespace quillora {

// An item for QtPasteboard: the representations in the order they were set.
class QtPasteboardItem final : public PasteboardItem {
public:
    // Whether `type` names the protocol's own conversions (TARGETS, TIMESTAMP, ...) or Qt's
    // in-process image handle rather than content a client can paste.
    static bool isProtocolType(const QString &type);

    bool setData(const QString &type, const QByteArray &data) override;

    // What a selection, which carries a single item, is to hold for `items`: the first
    // item's representations, or nothing when there are none to write.
    static std::optional<QList<Pasteboard::TypedData>> firstContent(const std::vector<std::unique_ptr<PasteboardItem>> &items);

    const QList<Pasteboard::TypedData> &representations() const { return m_representations; }

private:
    QList<Pasteboard::TypedData> m_representations;
};

} // namespace quillora
