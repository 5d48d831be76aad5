#pragma once

#include <QByteArray>
#include <QString>

namespace quillora {

// One item being built for writing to the pasteboard, made by Pasteboard::makeItem.
class PasteboardItem {
public:
    virtual ~PasteboardItem() = default;

    // Adds one representation; false when the pasteboard cannot carry `type`.
    virtual bool setData(const QString &type, const QByteArray &data) = 0;
};

} // namespace quillora
