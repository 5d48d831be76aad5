#include "platform/linux/clipboard/QtPasteboardItem.h"

#include <QStringList>

namespace quillora {

bool QtPasteboardItem::isProtocolType(const QString &type)
{
    // The ICCCM targets every owner answers for itself, and the handle Qt lists next to
    // image formats; the image/* types carry the image's bytes.
    static const QStringList protocolTypes{
        QStringLiteral("TARGETS"),          QStringLiteral("MULTIPLE"),
        QStringLiteral("TIMESTAMP"),        QStringLiteral("SAVE_TARGETS"),
        QStringLiteral("DELETE"),           QStringLiteral("INSERT_SELECTION"),
        QStringLiteral("INSERT_PROPERTY"),  QStringLiteral("application/x-qt-image"),
    };
    return protocolTypes.contains(type);
}

std::optional<QList<Pasteboard::TypedData>>
QtPasteboardItem::firstContent(const std::vector<std::unique_ptr<PasteboardItem>> &items)
{
    auto *item = items.empty() ? nullptr : dynamic_cast<QtPasteboardItem *>(items.front().get());
    if (!item || item->representations().isEmpty())
        return std::nullopt;
    return item->representations();
}

bool QtPasteboardItem::setData(const QString &type, const QByteArray &data)
{
    // A type becomes an X atom name, which is Latin-1.
    if (type.isEmpty() || isProtocolType(type) || QString::fromLatin1(type.toLatin1()) != type)
        return false;
    for (Pasteboard::TypedData &existing : m_representations) {
        if (existing.type == type) {
            existing.data = data;
            return true;
        }
    }
    m_representations.append({type, data});
    return true;
}

} // namespace quillora
