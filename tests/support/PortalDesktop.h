#pragma once

// The desktop portal as a program meets it: the real frontend (xdg-desktop-portal) with a
// backend of the tests' own (tests/support/portal_backend) on a given bus, chosen through a
// .portal file for the desktop the frontend is told it runs on. Nothing of the system's portals
// is found. The backend is told lines on its standard input and reports what it was asked on
// its standard output.

#include "ProgramRuns.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace quillora::test {

class PortalDesktop {
public:
    static inline const QString Frontend = QStringLiteral("/usr/libexec/xdg-desktop-portal");
    // What XDG_CURRENT_DESKTOP names for the frontend to pick the backend.
    static inline const QString Desktop = QStringLiteral("quilloratest");

    PortalDesktop() = default;
    PortalDesktop(const PortalDesktop &) = delete;
    PortalDesktop &operator=(const PortalDesktop &) = delete;
    ~PortalDesktop() { stop(); }

    // The backend, offering `interfaces`, then the frontend, on `busAddress`, their files in
    // `folder`; true once the frontend has its name on the bus.
    bool start(const QString &folder, const QString &busAddress, const QString &backendProgram,
               const QStringList &interfaces = {QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts")})
    {
        if (!QDir(folder).mkpath(QStringLiteral("portals")) || !QDir(folder).mkpath(QStringLiteral("data")))
            return false;
        QFile portal(QDir(folder).filePath(QStringLiteral("portals/quilloratest.portal")));
        const QByteArray description = "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.quilloratest\nInterfaces="
                                       + interfaces.join(QLatin1Char(';')).toUtf8() + "\nUseIn=quilloratest\n";
        if (!portal.open(QIODevice::WriteOnly) || portal.write(description) != description.size())
            return false;
        portal.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), QDir(folder).filePath(QStringLiteral("portals")));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), Desktop);
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), QDir(folder).filePath(QStringLiteral("data")));
        // GIO's modules may read settings (GNOME's proxy resolver does, where GNOME is
        // installed): the system's schemas, in memory, leave the system's data folders out.
        environment.insert(QStringLiteral("GSETTINGS_SCHEMA_DIR"), QStringLiteral("/usr/share/glib-2.0/schemas"));
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        m_backend.setProcessEnvironment(environment);
        m_backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_backend.start(backendProgram, {});
        if (!m_backend.waitForStarted() || nextLine(QStringLiteral("READY")) != std::optional<QString>(QString()))
            return false;
        m_frontend.setProcessEnvironment(environment);
        m_frontend.setProcessChannelMode(QProcess::ForwardedChannels);
        m_frontend.start(Frontend, {QStringLiteral("--replace")});
        if (!m_frontend.waitForStarted())
            return false;
        QDBusConnection watcher = QDBusConnection::connectToBus(busAddress, QStringLiteral("portal-watcher"));
        const bool up = spinUntil([&] {
            return watcher.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value();
        });
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-watcher"));
        return up;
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

private:
    void read()
    {
        while (m_backend.canReadLine())
            m_lines << QString::fromUtf8(m_backend.readLine()).trimmed();
    }

    QProcess m_backend;
    QProcess m_frontend;
    QStringList m_lines;
};

} // namespace quillora::test
