/*
 * Makes this process the application's single instance on the session bus, or reaches the instance
 * already there. claim() exports the bus object with its adaptor, then takes the application id as
 * a bus name. The adaptor turns incoming Activate and Open calls into the object's signals and
 * passes ActivateAction to activateAction, which checks it through handleAction and sends a
 * refusal back as an error reply. forward() and forwardDictationKey() are the second process's
 * side: they call the same interface on the running instance and wait up to ten seconds for its
 * answer.
 */
#include "app/ApplicationBus.h"

#include "services/logging/Logger.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>

#include <ctime>
#include <unistd.h>

namespace quillora {

namespace {

// The interface that forward() and forwardDictationKey() call, the same one the adaptor exports.
const QString Interface = QStringLiteral("org.freedesktop.Application");
// The platform data entry of a "dictation-key" call that says when its process began.
const QString StartedAtKey = QStringLiteral("quillora-started-at");
// The error name of the reply that activateAction sends when handleAction refuses a call.
const QString ActionRefused = QStringLiteral("com.kestrelmoor.Quillora.Error.ActionRefused");

// Now, on the clock of processStartTime().
qint64 bootClockNow()
{
    // Zero-initialised, so a failing clock_gettime yields 0 rather than an undefined value.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    // Seconds to nanoseconds: 12 s and 500 ns give 12000000500.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// org.freedesktop.Application on the instance's object: calls become the bus object's signals.
class ApplicationAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // Parented to the bus object, so it is deleted with it; claim() exports it through
    // ExportAdaptors.
    explicit ApplicationAdaptor(ApplicationBus *bus) : QDBusAbstractAdaptor(bus), m_bus(bus) {}

public Q_SLOTS:
    void Activate(const QVariantMap &platformData)
    {
        // The platform data is not read; only the activated signal follows.
        Q_UNUSED(platformData);
        Q_EMIT m_bus->activated();
    }
    void Open(const QStringList &uris, const QVariantMap &platformData)
    {
        Q_UNUSED(platformData);
        Q_EMIT m_bus->openRequested(uris);
    }
    void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData)
    {
        // Passed on to the bus object, which checks the call and builds any error reply.
        m_bus->activateAction(actionName, parameter, platformData);
    }

private:
    ApplicationBus *m_bus;
};

} // namespace

QString ApplicationBus::applicationId()
{
    // Taken from the logger's subsystem, so the bus name and the log subsystem always agree.
    return Logger::shared().subsystem;
}

QString ApplicationBus::objectPath()
{
    // For example, an id "a.b-c" gives "/a/b_c": dots become path separators, and dashes, which
    // object paths do not allow, become underscores.
    QString path = QLatin1Char('/') + applicationId();
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

QString ApplicationBus::dictationKeyAction()
{
    return QStringLiteral("dictation-key");
}

qint64 ApplicationBus::processStartTime()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    // Yields 0 when the file cannot be read, the line is too short, or the clock tick rate is
    // unknown.
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (comm) state ..." with the start time the 22nd field; comm may hold spaces.
    const QByteArray line = stat.readAll();
    // Splitting after the last ')' skips comm even when it holds spaces or parentheses; "+ 2"
    // steps over ") ". Field 3, the state, becomes index 0, so field 22 is index 19.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int StartTimeAfterComm = 22 - 3;
    if (fields.size() <= StartTimeAfterComm)
        return 0;
    // A field that is not a number reads as 0.
    const qint64 ticks = fields.at(StartTimeAfterComm).toLongLong();
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    // Ticks to nanoseconds: at 100 ticks per second each tick is 10000000 ns, so 250 ticks give
    // 2500000000 (2.5 s).
    return perSecond > 0 ? ticks * (1000000000 / perSecond) : 0;
}

ApplicationBus::ApplicationBus(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{
    new ApplicationAdaptor(this);
}

ApplicationBus::~ApplicationBus()
{
    // Only a Primary claim owns the name and the object; any other outcome of claim() has already
    // removed the object.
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
    // DontQueueService makes a second start get its answer at once instead of waiting in line for
    // the name; DontAllowReplacement keeps a later start from taking the name away.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus->registerService(applicationId(), QDBusConnectionInterface::DontQueueService,
                             QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_registered = true;
        return Claim::Primary;
    }
    // The name is not ours, so the object is withdrawn. An invalid reply means the bus call itself
    // failed (NoBus); a valid refusal means another process holds the name.
    m_connection.unregisterObject(objectPath());
    return reply.isValid() ? Claim::AnotherInstance : Claim::NoBus;
}

bool ApplicationBus::forward(const QStringList &urls)
{
    // Activate takes only platform data; Open takes the URIs first, then platform data.
    QDBusMessage call = urls.isEmpty()
                            ? QDBusMessage::createMethodCall(applicationId(), objectPath(), Interface,
                                                             QStringLiteral("Activate"))
                            : QDBusMessage::createMethodCall(applicationId(), objectPath(), Interface,
                                                             QStringLiteral("Open"));
    if (urls.isEmpty())
        call << QVariantMap();
    else
        call << urls << QVariantMap();
    // Blocks for at most 10000 ms; an error reply or a timeout makes the result false.
    const QDBusMessage answer = m_connection.call(call, QDBus::Block, 10000);
    return answer.type() == QDBusMessage::ReplyMessage;
}

QString ApplicationBus::forwardDictationKey(const QString &state)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(applicationId(), objectPath(), Interface, QStringLiteral("ActivateAction"));
    // A key binding pressed while Quillora is not running starts nothing.
    call.setAutoStartService(false);
    // The arguments in order: the action name, a one-element parameter list holding the state, and
    // platform data carrying this process's start time.
    call << dictationKeyAction() << QVariantList{state}
         << QVariantMap{{StartedAtKey, QVariant::fromValue(processStartTime())}};
    const QDBusMessage answer = m_connection.call(call, QDBus::Block, 10000);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return {};
    // Both errors mean that no process owns the id; with auto-start off, the bus does not launch
    // one.
    if (answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return QStringLiteral("Quillora is not running.");
    // Any other failure is reported by its message, or by its error name when the message is
    // empty.
    return answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage();
}

void ApplicationBus::activateAction(const QString &action, const QVariantList &parameter,
                                    const QVariantMap &platformData)
{
    // message() and sendErrorReply work only while a bus call is being delivered; a direct call
    // does nothing.
    if (!calledFromDBus())
        return;
    // The sender is the caller's unique bus name, which the daemon maps to a process id below.
    const QString refusal = handleAction(action, parameter, platformData, message().service());
    if (!refusal.isEmpty())
        sendErrorReply(ActionRefused, refusal);
}

QString ApplicationBus::handleAction(const QString &action, const QVariantList &parameter,
                                     const QVariantMap &platformData, const QString &sender)
{
    if (action != dictationKeyAction())
        return QStringLiteral("Quillora has no action '%1'.").arg(action.left(40));
    // Exactly one parameter is allowed, and it must be a string.
    if (parameter.size() != 1 || parameter.first().metaType() != QMetaType::fromType<QString>())
        return QStringLiteral("The dictation-key action takes one text, the key's state.");
    if (!m_keyStateHandler)
        return QStringLiteral("Quillora takes no key states.");
    // The bus daemon knows each connection's process; the key source decides whom it trusts.
    const QDBusReply<uint> pid = m_connection.interface()->servicePid(sender);
    if (!pid.isValid())
        return QStringLiteral("The caller's process is not known.");
    // Calls from elsewhere (the compositor itself) carry no start time: they count from now.
    const qint64 startedAt = platformData.contains(StartedAtKey) ? platformData.value(StartedAtKey).toLongLong()
                                                                 : bootClockNow();
    // The handler's answer is returned unchanged: empty when the state was taken.
    return m_keyStateHandler(parameter.first().toString(), startedAt, qint64(pid.value()));
}

} // namespace quillora

#include "ApplicationBus.moc"
