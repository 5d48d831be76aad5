#pragma once

#include "ProgramRuns.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace quillora::test {

// The desktop portal as a program meets it: the real frontend (xdg-desktop-portal) on a bus of
// the test's, with the desktop backend of the test's own (tests/support/portal_backend) chosen
// through a .portal file for the desktop the frontend is told it runs on. The backend is told
// lines on its standard input and reports what it was asked on its standard output.
class PortalStandIn final {
public:
    static QString frontend() { return QStringLiteral("/usr/libexec/xdg-desktop-portal"); }

    explicit PortalStandIn(QString backendProgram) : m_backendProgram(std::move(backendProgram)) {}
    ~PortalStandIn() { stop(); }
    PortalStandIn(const PortalStandIn &) = delete;
    PortalStandIn &operator=(const PortalStandIn &) = delete;

    // Starts both on the bus at `address` with the backend offering `interfaces`
    // ("org.freedesktop.impl.portal.GlobalShortcuts", ...); true once the frontend has its name.
    bool start(const QString &address, const QStringList &interfaces)
    {
        if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(QStringLiteral("portals"))
            || !QDir(m_dir.path()).mkpath(QStringLiteral("data")))
            return false;
        QFile portal(m_dir.filePath(QStringLiteral("portals/quilloratest.portal")));
        const QByteArray description = "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.quilloratest\nInterfaces="
                                       + interfaces.join(QLatin1Char(';')).toUtf8() + "\nUseIn=quilloratest\n";
        if (!portal.open(QIODevice::WriteOnly) || portal.write(description) != description.size())
            return false;
        portal.close();

        // Only this portal and backend: no service of the system is found.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), m_dir.filePath(QStringLiteral("portals")));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("quilloratest"));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), m_dir.filePath(QStringLiteral("data")));
        // The system's settings schemas all the same (the frontend aborts without them).
        environment.insert(QStringLiteral("GSETTINGS_SCHEMA_DIR"), QStringLiteral("/usr/share/glib-2.0/schemas"));
        m_backend.setProcessEnvironment(environment);
        m_backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_backend.start(m_backendProgram, {});
        if (!m_backend.waitForStarted() || nextLine(QStringLiteral("READY")) != QString())
            return false;
        m_frontend.setProcessEnvironment(environment);
        m_frontend.setProcessChannelMode(QProcess::ForwardedChannels);
        m_frontend.start(frontend(), {QStringLiteral("--replace")});
        if (!m_frontend.waitForStarted())
            return false;
        QDBusConnection watcher = QDBusConnection::connectToBus(address, QStringLiteral("portal-stand-in-watcher"));
        const bool up = spinUntil([&] {
            return watcher.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value();
        });
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-stand-in-watcher"));
        return up;
    }

    void stop()
    {
        for (QProcess *process : {&m_frontend, &m_backend}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    // The next line of the backend that starts with `start`, without it; nothing when none
    // came (or the backend ended).
    std::optional<QString> nextLine(const QString &start)
    {
        std::optional<QString> found;
        spinUntil([&] {
            read();
            for (int i = 0; i < m_lines.size(); ++i) {
                if (m_lines.at(i).startsWith(start)) {
                    found = m_lines.takeAt(i).mid(start.size()).trimmed();
                    return true;
                }
            }
            return m_backend.state() == QProcess::NotRunning;
        });
        return found;
    }

    // The lines that start with `start` among those the backend wrote and no nextLine() took,
    // without taking them.
    QStringList linesSoFar(const QString &start)
    {
        read();
        QStringList lines;
        for (const QString &line : std::as_const(m_lines)) {
            if (line.startsWith(start))
                lines << line;
        }
        return lines;
    }

    // Drops the lines that start with `start` (seen and not taken).
    void forget(const QString &start)
    {
        read();
        m_lines.erase(std::remove_if(m_lines.begin(), m_lines.end(), [&](const QString &line) { return line.startsWith(start); }),
                      m_lines.end());
    }

    // Tells the backend a line and waits for its word that it was done.
    bool tell(const QByteArray &line)
    {
        m_backend.write(line + '\n');
        return nextLine(QStringLiteral("DONE ") + QString::fromUtf8(line)).has_value();
    }

private:
    void read()
    {
        while (m_backend.canReadLine())
            m_lines << QString::fromUtf8(m_backend.readLine()).trimmed();
    }

    QString m_backendProgram;
    QTemporaryDir m_dir;
    QProcess m_backend;
    QProcess m_frontend;
    QStringList m_lines;
};

} // namespace quillora::test
