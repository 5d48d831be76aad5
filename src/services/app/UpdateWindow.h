#pragma once

#include "services/app/UpdateItem.h"

namespace quillora {

// The updater's own window for a found update: it names the version and opens the download
// page on request (installing stays with the user's package manager). Main thread only.
class UpdateWindow {
public:
    virtual ~UpdateWindow() = default;

    // Shows `item` in front, replacing what the window showed before.
    virtual void showUpdate(const UpdateItem &item) = 0;
};

} // namespace quillora
