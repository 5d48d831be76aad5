#pragma once

#include "services/app/UpdateItem.h"

#include <QString>

namespace quillora {

// Where an Updater reports how its checks ended. The operations may be called on any thread.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    // A newer release than the running one.
    virtual void updateFound(const UpdateItem &item) = 0;
    // The running version is the latest.
    virtual void noUpdateFound() = 0;
    // The check failed; `message` is shown to the user.
    virtual void abortedWithError(const QString &message) = 0;
};

} // namespace quillora
