#pragma once

#include <functional>

namespace quillora {

// Whether the desktop has somewhere to show tray icons, and when a panel that shows them
// comes up later. Qt settles the kind of its tray icons once per process, at the first
// icon or test it is asked for, so this is asked instead until a host is there. Main
// thread only.
class TrayHost {
public:
    using Handler = std::function<void()>;

    virtual ~TrayHost() = default;

    // A host is there now: a StatusNotifierItem host (a panel's watcher with a host
    // registered) or an XEmbed system tray.
    virtual bool isAvailable() = 0;
    // Calls `onAvailable` on the main thread once a StatusNotifierItem host or an XEmbed
    // system tray appears (it may be called again if the panel restarts).
    virtual void watch(Handler onAvailable) = 0;
};

} // namespace quillora
