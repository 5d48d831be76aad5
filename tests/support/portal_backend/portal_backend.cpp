// A GlobalShortcuts portal backend (org.freedesktop.impl.portal.GlobalShortcuts) on the session
// bus, under the name its .portal file gives. It tells its standard output what it was asked:
//   READY
//   SESSION <app id>
//   BIND <id>=<description>@<preferred trigger>;...
// and takes these lines on its standard input:
//   press ID / release ID   the shortcut goes down / up (Activated / Deactivated)
//   refuse                  the next BindShortcuts is cancelled by the user
// The keys it reports bound are the preferred ones.
#include "platform/linux/portal/PortalShortcut.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QSocketNotifier>

#include <cstdio>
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
    QString session;

public Q_SLOTS:
    uint CreateSession(const QDBusObjectPath &handle, const QDBusObjectPath &sessionHandle, const QString &appId,
                       const QVariantMap &options, QVariantMap &results)
    {
        Q_UNUSED(handle);
        Q_UNUSED(options);
        session = sessionHandle.path();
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
            if (command == QLatin1String("press"))
                emitShortcut(QStringLiteral("Activated"), backend->session, id);
            else if (command == QLatin1String("release"))
                emitShortcut(QStringLiteral("Deactivated"), backend->session, id);
            else if (command == QLatin1String("refuse"))
                backend->refuseNext = true;
            say(QStringLiteral("DONE ") + line);
        }
    });
    say(QStringLiteral("READY"));
    return app.exec();
}

#include "portal_backend.moc"
