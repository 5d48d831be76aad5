#pragma once

#include "services/app/UpdaterDelegate.h"

#include <QObject>
#include <QString>

#include <functional>

namespace quillora {

// The update manager's delegate for its updater: hands each report to the main thread and
// there calls the matching callback, when one is set. Lives on the main thread; its
// operations may be called from any thread. Reports still on their way when it is
// destroyed are dropped.
class UpdateDelegate final : public QObject, public UpdaterDelegate {
    Q_OBJECT
public:
    using QObject::QObject;

    std::function<void(const QString &version)> onUpdateFound;
    std::function<void()> onNoUpdate;
    std::function<void(const QString &message)> onError;

    void updateFound(const UpdateItem &item) override;
    void noUpdateFound() override;
    void abortedWithError(const QString &message) override;
};

} // namespace quillora
