#pragma once

#include "platform/Pasteboard.h"

#include <QMimeData>

#include <functional>

namespace quillora {

// Clipboard content that hands out exactly the bytes it was given for each type, in the
// given type order (QMimeData's own storage rewrites some types, e.g. text/uri-list), and
// reports each time a representation is read: on X11 that is when the data is sent to a
// client that asked for it.
class PasteboardMimeData final : public QMimeData {
public:
    using ReadHook = std::function<void(const PasteboardMimeData *)>;

    PasteboardMimeData(QList<Pasteboard::TypedData> representations, ReadHook onRead);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    QList<Pasteboard::TypedData> m_representations;
    ReadHook m_onRead;
};

} // namespace quillora
