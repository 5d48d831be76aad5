#include "LogindWakeSource.h"
#include "platform/SystemBackends.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace quillora {

namespace {
const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

LogindWakeSource::LogindWakeSource() : LogindWakeSource(QDBusConnection::systemBus()) {}

LogindWakeSource::LogindWakeSource(const QDBusConnection &bus) : m_bus(bus) {}

bool LogindWakeSource::startWatching(Handler onWake, QString &reason)
{
    if (!m_bus.isConnected()) {
        reason = QStringLiteral("no system bus");
        return false;
    }
    // A signal match on a name nobody owns succeeds and never fires, so ask first. logind may
    // also be started on demand by the bus, which counts as present.
    QDBusConnectionInterface *bus = m_bus.interface();
    const QDBusReply<bool> registered = bus ? bus->isServiceRegistered(logindService) : QDBusReply<bool>();
    bool present = registered.isValid() && registered.value();
    if (!present && bus) {
        const QDBusReply<QStringList> activatable = bus->activatableServiceNames();
        present = activatable.isValid() && activatable.value().contains(logindService);
    }
    if (!present) {
        reason = QStringLiteral("logind is not on the system bus");
        return false;
    }
    if (!m_bus.connect(logindService, logindPath, logindManager, QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)))) {
        reason = QStringLiteral("cannot subscribe to logind's PrepareForSleep");
        return false;
    }
    m_onWake = std::move(onWake);
    return true;
}

void LogindWakeSource::prepareForSleep(bool start)
{
    // true: about to sleep; false: resumed (or the sleep was called off, which needs the
    // same check).
    if (!start && m_onWake)
        m_onWake();
}

std::unique_ptr<SystemWakeSource> SystemBackends::wakeSource()
{
    return std::make_unique<LogindWakeSource>();
}

} // namespace quillora
