#pragma once

#include "platform/Pasteboard.h"
#include "platform/PasteboardItem.h"

namespace quillora {

// An item for QtPasteboard: the representations in the order they were set.
class QtPasteboardItem final : public PasteboardItem {
public:
    // Whether `type` names the protocol's own conversions (TARGETS, TIMESTAMP, ...) or Qt's
    // in-process image handle rather than content a client can paste.
    static bool isProtocolType(const QString &type);

    bool setData(const QString &type, const QByteArray &data) override;

    const QList<Pasteboard::TypedData> &representations() const { return m_representations; }

private:
    QList<Pasteboard::TypedData> m_representations;
};

} // namespace quillora
