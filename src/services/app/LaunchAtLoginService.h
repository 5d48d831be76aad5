#pragma once

#include "platform/LoginItem.h"

#include <functional>
#include <memory>

namespace quillora {

// Registers the application itself as a login item, unregisters it, and tells whether it is
// registered. Holds no state beyond its handle on the system's registration, so every instance
// behaves the same. Main thread only; every call is synchronous.
class LaunchAtLoginService final {
public:
    // Over the desktop's login item of this program.
    LaunchAtLoginService();
    // Over `appService`, made on first use (tests pass their own).
    explicit LaunchAtLoginService(std::function<std::unique_ptr<LoginItem>()> makeAppService);
    ~LaunchAtLoginService();
    LaunchAtLoginService(const LaunchAtLoginService &) = delete;
    LaunchAtLoginService &operator=(const LaunchAtLoginService &) = delete;

    LoginItem::Status status();
    // True exactly when the item is registered and enabled.
    bool isEnabled();
    // Registers or unregisters: true on success or when nothing had to be done, false when the
    // system refused (logged; never thrown).
    bool setEnabled(bool enabled);

private:
    LoginItem &appService();

    std::function<std::unique_ptr<LoginItem>()> m_makeAppService;
    std::unique_ptr<LoginItem> m_appService;
};

} // namespace quillora
