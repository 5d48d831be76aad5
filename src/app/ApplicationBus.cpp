#include "app/ApplicationBus.h"

#include "services/logging/Logger.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace quillora {

namespace {

const QString Interface = QStringLiteral("org.freedesktop.Application");

// org.freedesktop.Application on the instance's object: calls become the bus object's signals.
class ApplicationAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationAdaptor(ApplicationBus *bus) : QDBusAbstractAdaptor(bus), m_bus(bus) {}

public Q_SLOTS:
    void Activate(const QVariantMap &platformData)
    {
        Q_UNUSED(platformData);
        Q_EMIT m_bus->activated();
    }
    void Open(const QStringList &uris, const QVariantMap &platformData)
    {
        Q_UNUSED(platformData);
        Q_EMIT m_bus->openRequested(uris);
    }
    // The application has no actions; a call is answered and changes nothing.
    void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData)
    {
        Q_UNUSED(actionName);
        Q_UNUSED(parameter);
        Q_UNUSED(platformData);
    }

private:
    ApplicationBus *m_bus;
};

} // namespace

QString ApplicationBus::applicationId()
{
    return Logger::shared().subsystem;
}

QString ApplicationBus::objectPath()
{
    QString path = QLatin1Char('/') + applicationId();
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

ApplicationBus::ApplicationBus(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
    new ApplicationAdaptor(this);
}

ApplicationBus::~ApplicationBus()
{
    if (m_registered) {
        m_connection.unregisterService(applicationId());
        m_connection.unregisterObject(objectPath());
    }
}

ApplicationBus::Claim ApplicationBus::claim()
{
    if (!m_connection.isConnected())
        return Claim::NoBus;
    QDBusConnectionInterface *bus = m_connection.interface();
    // The object first, so that a call arriving the moment the name is ours finds it.
    if (!m_connection.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors))
        return Claim::NoBus;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus->registerService(applicationId(), QDBusConnectionInterface::DontQueueService,
                             QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_registered = true;
        return Claim::Primary;
    }
    m_connection.unregisterObject(objectPath());
    return reply.isValid() ? Claim::AnotherInstance : Claim::NoBus;
}

bool ApplicationBus::forward(const QStringList &urls)
{
    QDBusMessage call = urls.isEmpty()
                            ? QDBusMessage::createMethodCall(applicationId(), objectPath(), Interface,
                                                             QStringLiteral("Activate"))
                            : QDBusMessage::createMethodCall(applicationId(), objectPath(), Interface,
                                                             QStringLiteral("Open"));
    if (urls.isEmpty())
        call << QVariantMap();
    else
        call << urls << QVariantMap();
    const QDBusMessage answer = m_connection.call(call, QDBus::Block, 10000);
    return answer.type() == QDBusMessage::ReplyMessage;
}

} // namespace quillora

#include "ApplicationBus.moc"
