#pragma once

namespace quillora {

// The software-update framework as the update manager drives it. An updater is handed its
// UpdaterDelegate when it is made, and from then on runs by itself: it checks on its own
// schedule, shows its own window for a found update, and reports the outcome of every
// check, its own or the user's, to the delegate. Main thread only.
class Updater {
public:
    virtual ~Updater() = default;

    // Whether a check may start now (none is running).
    virtual bool canCheckForUpdates() const = 0;
    // A check the user asked for. Ends in exactly one report to the delegate; does nothing
    // when a check may not start now.
    virtual void checkForUpdates() = 0;
};

} // namespace quillora
