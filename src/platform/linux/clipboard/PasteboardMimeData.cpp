/*
 * Hands QMimeData's readers the stored representations unchanged: formats() lists their types in
 * the stored order, and retrieveData() returns the bytes of the first one with the asked type,
 * calling the read hook each time it does.
 */
#include "platform/linux/clipboard/PasteboardMimeData.h"

namespace quillora {

PasteboardMimeData::PasteboardMimeData(QList<Pasteboard::TypedData> representations, ReadHook onRead)
    : m_representations(std::move(representations)), m_onRead(std::move(onRead))
{
}

QStringList PasteboardMimeData::formats() const
{
    QStringList types;
    types.reserve(m_representations.size());
    for (const Pasteboard::TypedData &representation : m_representations)
        types << representation.type;
    return types;
}

bool PasteboardMimeData::hasFormat(const QString &mimeType) const
{
    // Builds the full type list again on each call and searches it linearly.
    return formats().contains(mimeType);
}

QVariant PasteboardMimeData::retrieveData(const QString &mimeType, QMetaType) const
{
    for (const Pasteboard::TypedData &representation : m_representations) {
        if (representation.type != mimeType)
            continue;
        if (m_onRead)
            m_onRead(this);
        // QMimeData converts bytes to the type the reader prefers (UTF-8 for text).
        return representation.data;
    }
    // An unknown type reads as an invalid QVariant and does not call the hook.
    return {};
}

} // namespace quillora
