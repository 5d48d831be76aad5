/*
 * Wraps a login item that a factory makes on first use and that is then kept. The default
 * constructor's factory asks the system backends for one. status() and isEnabled() read through
 * it. setEnabled() reads the current status first, so a request already met returns true without
 * calling the system. It turns an exception thrown while registering or unregistering into a
 * logged false.
 */
#include "services/app/LaunchAtLoginService.h"

#include "foundation/ErrorDescription.h"
#include "platform/SystemBackends.h"
#include "services/logging/Logger.h"

namespace quillora {

namespace {
const LogHandle &log()
{
    return Logger::shared().generalLogger;
}
} // namespace

LaunchAtLoginService::LaunchAtLoginService()
    : LaunchAtLoginService([] { return SystemBackends::loginItem(Logger::shared().subsystem); })
{
}

LaunchAtLoginService::LaunchAtLoginService(std::function<std::unique_ptr<LoginItem>()> makeAppService)
    : m_makeAppService(std::move(makeAppService))
{
}

LaunchAtLoginService::~LaunchAtLoginService() = default;

LoginItem &LaunchAtLoginService::appService()
{
    // Made once, by whichever operation comes first; every later call reuses the same item.
    if (!m_appService)
        m_appService = m_makeAppService();
    return *m_appService;
}

LoginItem::Status LaunchAtLoginService::status()
{
    return appService().status();
}

bool LaunchAtLoginService::isEnabled()
{
    return status() == LoginItem::Status::Enabled;
}

bool LaunchAtLoginService::setEnabled(bool enabled)
{
    const LoginItem::Status current = status();
    try {
        if (enabled) {
            if (current == LoginItem::Status::Enabled) {
                log().info(QStringLiteral("✅ Launch at login already enabled"));
                return true;
            }
            appService().registerItem();
            log().info(QStringLiteral("✅ Launch at login enabled successfully"));
        } else {
            // Only NotRegistered counts as already disabled, just as only Enabled counts as
            // already enabled above; any other status still leads to an unregister or register
            // call.
            if (current == LoginItem::Status::NotRegistered) {
                log().info(QStringLiteral("✅ Launch at login already disabled"));
                return true;
            }
            appService().unregisterItem();
            log().info(QStringLiteral("✅ Launch at login disabled successfully"));
        }
        return true;
    } catch (...) {
        log().error(QStringLiteral("❌ Failed to ") + (enabled ? QStringLiteral("enable") : QStringLiteral("disable"))
                    + QStringLiteral(" launch at login: ") + describeError(std::current_exception()));
        return false;
    }
}

} // namespace quillora
