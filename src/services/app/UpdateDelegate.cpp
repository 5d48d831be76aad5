/*
 * Each report is queued to this object's thread. Its callback is looked up only when it runs
 * there, so a callback set or cleared after the report was made still decides what happens.
 */
#include "services/app/UpdateDelegate.h"

namespace quillora {

void UpdateDelegate::updateFound(const UpdateItem &item)
{
    // Read here: the item belongs to the caller, whose thread this may be.
    const QString version = item.displayVersion;
    QMetaObject::invokeMethod(
        this,
        [this, version] {
            if (onUpdateFound)
                onUpdateFound(version);
        },
        Qt::QueuedConnection);
}

void UpdateDelegate::noUpdateFound()
{
    // Queued even when called on the main thread, so the callback never runs inside the updater's
    // own call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (onNoUpdate)
                onNoUpdate();
        },
        Qt::QueuedConnection);
}

void UpdateDelegate::abortedWithError(const QString &message)
{
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            if (onError)
                onError(message);
        },
        Qt::QueuedConnection);
}

} // namespace quillora
