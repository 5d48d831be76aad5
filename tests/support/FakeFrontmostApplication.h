/*
 * The frontmost application is whatever the test stores in `application`, and empty means none.
 */
#pragma once

#include "platform/FrontmostApplication.h"

namespace quillora::test {

class FakeFrontmostApplication final : public FrontmostApplication {
public:
    std::optional<RunningApplication> application;
    std::optional<RunningApplication> current() override { return application; }
};

} // namespace quillora::test
