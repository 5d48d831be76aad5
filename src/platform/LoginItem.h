#pragma once

namespace quillora {

// The registration of the application itself as a program the desktop starts when the user
// logs in. The registration lives in the system, not in this object. Main thread only; every
// call is synchronous.
class LoginItem {
public:
    enum class Status {
        NotRegistered = 0,
        Enabled = 1,
        // Registered, but the desktop (or the user through it) has switched it off.
        RequiresApproval = 2,
        // Registered, but the program it starts is gone.
        NotFound = 3,
    };

    virtual ~LoginItem() = default;

    virtual Status status() = 0;
    // Both throw LoginItemError when the system refuses.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

} // namespace quillora
