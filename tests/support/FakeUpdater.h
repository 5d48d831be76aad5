#pragma once

#include "services/app/Updater.h"
#include "services/app/UpdaterDelegate.h"

namespace quillora::test {

// Stands in for the update framework: the test decides when a check may start and what
// each check reports, through the delegate the manager handed over.
class FakeUpdater final : public Updater {
public:
    explicit FakeUpdater(UpdaterDelegate &delegate) : delegate(delegate) {}

    bool canCheckForUpdates() const override { return mayCheck; }
    void checkForUpdates() override { ++userChecks; }

    UpdaterDelegate &delegate;
    bool mayCheck = true;
    int userChecks = 0;
};

} // namespace quillora::test
