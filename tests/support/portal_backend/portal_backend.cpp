// A desktop's portal backend on the session bus, under the name its .portal file gives:
// GlobalShortcuts (org.freedesktop.impl.portal.GlobalShortcuts) and RemoteDesktop
// (org.freedesktop.impl.portal.RemoteDesktop), whose keyboard it hands to mutter's own remote
// desktop (org.gnome.Mutter.RemoteDesktop on the same bus), so the keys reach mutter's windows
// as GNOME's backend makes them. It tells its standard output what it was asked:
//   READY
//   SESSION <app id>
//   BIND <id>=<description>@<preferred trigger>;...
//   DEVICES <types> <persist mode>   RemoteDesktop's SelectDevices
//   START [app id]                   RemoteDesktop's Start, before it is answered
//   KEY <evdev code> <state>         a key of a started remote desktop session
//   CLOSE                            the program closed its remote desktop session
// and takes these lines on its standard input:
//   press ID [N] / release ID [N]   the shortcut goes down / up (Activated / Deactivated) in
//                           the Nth shortcuts session (0: the first created), else the latest
//   refuse                  the next BindShortcuts is cancelled by the user
//   deny N                  the next Start is answered N (1: the user said no, 2: failed)
//   hold                    the next Start waits for the user until "answer"
//   answer                  the held Start is answered: allowed
//   end                     the desktop ends the remote desktop session
// The keys it reports bound are the preferred ones; a Start allows the keyboard.
#include "platform/linux/portal/PortalShortcut.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDateTime>
#include <QSocketNotifier>

#include <cstdio>
#include <utility>
#include <unistd.h>

using quillora::PortalShortcut;

namespace {

const QString Name = QStringLiteral("org.freedesktop.impl.portal.desktop.quilloratest");
const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString Interface = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

class Backend final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    explicit Backend(QObject *parent) : QDBusAbstractAdaptor(parent) {}

    uint version() const { return 1; }

    bool refuseNext = false;
    // In the order they were created: several programs may hold shortcuts at once.
    QStringList sessions;

public Q_SLOTS:
    uint CreateSession(const QDBusObjectPath &handle, const QDBusObjectPath &sessionHandle, const QString &appId,
                       const QVariantMap &options, QVariantMap &results)
    {
        Q_UNUSED(handle);
        Q_UNUSED(options);
        sessions << sessionHandle.path();
        say(QStringLiteral("SESSION ") + appId);
        // No shortcut of this program is known yet (the frontend passes the list on).
        results = {{QStringLiteral("shortcuts"), QVariant::fromValue(QList<PortalShortcut>())}};
        return 0;
    }

    uint BindShortcuts(const QDBusObjectPath &handle, const QDBusObjectPath &sessionHandle,
                       const QList<quillora::PortalShortcut> &shortcuts, const QString &parentWindow, const QVariantMap &options,
                       QVariantMap &results)
    {
        Q_UNUSED(handle);
        Q_UNUSED(sessionHandle);
        Q_UNUSED(parentWindow);
        Q_UNUSED(options);
        QStringList told;
        QList<PortalShortcut> bound;
        for (const PortalShortcut &shortcut : shortcuts) {
            const QString description = shortcut.properties.value(QStringLiteral("description")).toString();
            const QString trigger = shortcut.properties.value(QStringLiteral("preferred_trigger")).toString();
            told << shortcut.id + QLatin1Char('=') + description + QLatin1Char('@') + trigger;
            bound << PortalShortcut{shortcut.id,
                                    {{QStringLiteral("description"), description},
                                     {QStringLiteral("trigger_description"), trigger}}};
        }
        say(QStringLiteral("BIND ") + told.join(QLatin1Char(';')));
        if (std::exchange(refuseNext, false))
            return 1;
        results = {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}};
        return 0;
    }

    uint ListShortcuts(const QDBusObjectPath &handle, const QDBusObjectPath &sessionHandle, QVariantMap &results)
    {
        Q_UNUSED(handle);
        Q_UNUSED(sessionHandle);
        results = {};
        return 0;
    }
};

const QString MutterService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString MutterSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");

// The portal's session object, which the frontend closes when the program does, with the
// mutter session that types for it once it started.
class Session final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.Session")
    Q_PROPERTY(uint version READ version)
public:
    explicit Session(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    uint version() const { return 1; }

    QString mutter;

    // Mutter's session ends, and with it the portal's (as when the user stops the sharing).
    void stopMutter()
    {
        if (!mutter.isEmpty())
            QDBusConnection::sessionBus().asyncCall(
                QDBusMessage::createMethodCall(MutterService, std::exchange(mutter, QString()), MutterSession, QStringLiteral("Stop")));
    }

public Q_SLOTS:
    void Close()
    {
        say(QStringLiteral("CLOSE"));
        stopMutter();
    }
    void mutterClosed()
    {
        mutter.clear();
        Q_EMIT Closed();
    }

Q_SIGNALS:
    void Closed();
};

class RemoteDesktop final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.RemoteDesktop")
    Q_PROPERTY(uint AvailableDeviceTypes READ availableDeviceTypes)
    Q_PROPERTY(uint version READ version)
public:
    explicit RemoteDesktop(QObject *parent) : QDBusAbstractAdaptor(parent) {}

    uint availableDeviceTypes() const { return 1 | 2; }
    uint version() const { return 1; }

    uint denyNext = 0;
    bool holdNext = false;

    // The held Start, answered: allowed.
    void answer()
    {
        if (m_held.type() == QDBusMessage::InvalidMessage)
            return;
        const QDBusMessage held = std::exchange(m_held, QDBusMessage());
        answerStart(held, held.arguments().at(1).value<QDBusObjectPath>().path());
    }

    // The desktop ends the session started last.
    void end()
    {
        if (Session *session = m_sessions.value(m_started))
            session->stopMutter();
    }

public Q_SLOTS:
    uint CreateSession(const QDBusObjectPath &handle, const QDBusObjectPath &sessionHandle, const QString &appId,
                       const QVariantMap &options, QVariantMap &results)
    {
        Q_UNUSED(handle);
        Q_UNUSED(appId);
        Q_UNUSED(options);
        auto *object = new QObject(this);
        auto *session = new Session(object);
        if (!QDBusConnection::sessionBus().registerObject(sessionHandle.path(), object, QDBusConnection::ExportAdaptors))
            return 2;
        m_sessions.insert(sessionHandle.path(), session);
        results = {};
        return 0;
    }

    uint SelectDevices(const QDBusObjectPath &handle, const QDBusObjectPath &sessionHandle, const QString &appId,
                       const QVariantMap &options, QVariantMap &results)
    {
        Q_UNUSED(handle);
        Q_UNUSED(sessionHandle);
        Q_UNUSED(appId);
        say(QStringLiteral("DEVICES %1 %2")
                .arg(options.value(QStringLiteral("types")).toUInt())
                .arg(options.value(QStringLiteral("persist_mode")).toUInt()));
        results = {};
        return 0;
    }

    void Start(const QDBusObjectPath &handle, const QDBusObjectPath &sessionHandle, const QString &appId,
               const QString &parentWindow, const QVariantMap &options, const QDBusMessage &message)
    {
        Q_UNUSED(handle);
        Q_UNUSED(parentWindow);
        Q_UNUSED(options);
        say(QStringLiteral("START ") + appId);
        message.setDelayedReply(true);
        if (const uint denied = std::exchange(denyNext, 0)) {
            QDBusConnection::sessionBus().send(message.createReply({denied, QVariantMap()}));
            return;
        }
        if (std::exchange(holdNext, false)) {
            m_held = message;
            return;
        }
        answerStart(message, sessionHandle.path());
    }

    void NotifyKeyboardKeycode(const QDBusObjectPath &sessionHandle, const QVariantMap &options, int keycode, uint state)
    {
        Q_UNUSED(options);
        say(QStringLiteral("KEY %1 %2").arg(keycode).arg(state));
        Session *session = m_sessions.value(sessionHandle.path());
        if (!session || session->mutter.isEmpty())
            return;
        QDBusMessage key =
            QDBusMessage::createMethodCall(MutterService, session->mutter, MutterSession, QStringLiteral("NotifyKeyboardKeycode"));
        key << uint(keycode) << bool(state);
        QDBusConnection::sessionBus().asyncCall(key);
    }

private:
    // Mutter's own remote desktop session does the typing.
    void answerStart(const QDBusMessage &message, const QString &path)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        Session *session = m_sessions.value(path);
        const QDBusReply<QDBusObjectPath> created = bus.call(QDBusMessage::createMethodCall(
            MutterService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), MutterService, QStringLiteral("CreateSession")));
        if (!session || !created.isValid()) {
            say(QStringLiteral("FAILED ") + created.error().message());
            bus.send(message.createReply({uint(2), QVariantMap()}));
            return;
        }
        session->mutter = created.value().path();
        bus.connect(MutterService, session->mutter, MutterSession, QStringLiteral("Closed"), session, SLOT(mutterClosed()));
        const QDBusMessage started =
            bus.call(QDBusMessage::createMethodCall(MutterService, session->mutter, MutterSession, QStringLiteral("Start")));
        if (started.type() == QDBusMessage::ErrorMessage) {
            say(QStringLiteral("FAILED ") + started.errorMessage());
            bus.send(message.createReply({uint(2), QVariantMap()}));
            return;
        }
        m_started = path;
        bus.send(message.createReply({uint(0), QVariantMap{{QStringLiteral("devices"), uint(1)}}}));
    }

    QHash<QString, Session *> m_sessions;
    QString m_started;
    QDBusMessage m_held;
};

void emitShortcut(const QString &signal, const QString &session, const QString &id)
{
    QDBusMessage message = QDBusMessage::createSignal(Path, Interface, signal);
    message << QVariant::fromValue(QDBusObjectPath(session)) << id
            << quint64(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
    QDBusConnection::sessionBus().send(message);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PortalShortcut::registerType();
    QObject root;
    auto *backend = new Backend(&root);
    auto *remoteDesktop = new RemoteDesktop(&root);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(Path, &root, QDBusConnection::ExportAdaptors)
        || bus.interface()->registerService(Name).value() != QDBusConnectionInterface::ServiceRegistered) {
        say(QStringLiteral("FAILED ") + bus.lastError().message());
        return 1;
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[1024];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, int(got));
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const QString command = line.section(QLatin1Char(' '), 0, 0);
            const QString id = line.section(QLatin1Char(' '), 1);
            if (command == QLatin1String("press") || command == QLatin1String("release")) {
                const QString number = line.section(QLatin1Char(' '), 2, 2);
                const QString session = number.isEmpty() ? backend->sessions.value(backend->sessions.size() - 1)
                                                          : backend->sessions.value(number.toInt());
                emitShortcut(command == QLatin1String("press") ? QStringLiteral("Activated") : QStringLiteral("Deactivated"),
                             session, line.section(QLatin1Char(' '), 1, 1));
            } else if (command == QLatin1String("refuse"))
                backend->refuseNext = true;
            else if (command == QLatin1String("deny"))
                remoteDesktop->denyNext = id.toUInt();
            else if (command == QLatin1String("hold"))
                remoteDesktop->holdNext = true;
            else if (command == QLatin1String("answer"))
                remoteDesktop->answer();
            else if (command == QLatin1String("end"))
                remoteDesktop->end();
            say(QStringLiteral("DONE ") + line);
        }
    });
    say(QStringLiteral("READY"));
    return app.exec();
}

#include "portal_backend.moc"
