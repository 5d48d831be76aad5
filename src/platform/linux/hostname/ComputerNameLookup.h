#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <optional>

namespace quillora {

// Finds the computer's name for people: systemd-hostnamed's pretty host name, else the
// PRETTY_HOSTNAME of the machine-info file (for systems without hostnamed), else the host
// name. Main thread only: the service is asked with a blocking call of bounded length.
class ComputerNameLookup final {
public:
    // Over the system bus and /etc/machine-info.
    ComputerNameLookup();
    // Over a given bus and file (tests).
    ComputerNameLookup(const QDBusConnection &bus, QString machineInfoPath);

    // The first non-empty of the three; empty when none is known.
    QString name() const;

    // hostnamed's PrettyHostname; none when the service does not answer in time or has none.
    std::optional<QString> prettyHostnameFromService() const;
    // PRETTY_HOSTNAME of the machine-info file; none when the file or the key is missing.
    std::optional<QString> prettyHostnameFromFile() const;

    // PRETTY_HOSTNAME in the contents of a machine-info file (an environment-style file:
    // KEY=VALUE lines, values optionally quoted, "#" and ";" comments); the last one wins.
    static std::optional<QString> prettyHostnameIn(const QByteArray &machineInfo);

    static constexpr std::chrono::milliseconds serviceTimeout {1000};

private:
    QDBusConnection m_bus;
    QString m_machineInfoPath;
};

} // namespace quillora
