#pragma once

#include "platform/SystemWakeSource.h"

#include <QDBusConnection>
#include <QObject>

namespace quillora {

// Watches logind's PrepareForSleep signal: its argument false means the system has just
// resumed. Needs logind on the bus; without a system bus or without logind it reports why
// and stays idle.
class LogindWakeSource final : public QObject, public SystemWakeSource {
    Q_OBJECT
public:
    // Over the system bus.
    LogindWakeSource();
    // Over a given connection (tests use a private bus standing in for the system bus).
    explicit LogindWakeSource(const QDBusConnection &bus);

    bool startWatching(Handler onWake, QString &reason) override;

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    QDBusConnection m_bus;
    Handler m_onWake;
};

} // namespace quillora
