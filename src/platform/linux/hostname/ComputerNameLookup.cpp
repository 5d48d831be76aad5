/*
 * Finds the name to show for this computer. It tries, in order, the pretty hostname from
 * systemd-hostnamed over the system D-Bus, the PRETTY_HOSTNAME assignment of a machine-info file,
 * and the host name from QSysInfo. The bus and file path can be given through the second
 * constructor; the default uses the system bus and /etc/machine-info. prettyHostnameIn parses the
 * file's shell-like assignments from bytes alone, without touching the file system.
 */
#include "platform/linux/hostname/ComputerNameLookup.h"

#include "platform/ComputerName.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QSysInfo>

namespace quillora {

QString localizedComputerName()
{
    return ComputerNameLookup().name();
}

ComputerNameLookup::ComputerNameLookup()
    : ComputerNameLookup(QDBusConnection::systemBus(), QStringLiteral("/etc/machine-info"))
{
}

ComputerNameLookup::ComputerNameLookup(const QDBusConnection &bus, QString machineInfoPath)
    : m_bus(bus), m_machineInfoPath(std::move(machineInfoPath))
{
}

QString ComputerNameLookup::name() const
{
    // An empty pretty name from either source falls through to the next one, like a missing one.
    if (const auto pretty = prettyHostnameFromService(); pretty && !pretty->isEmpty())
        return *pretty;
    if (const auto pretty = prettyHostnameFromFile(); pretty && !pretty->isEmpty())
        return *pretty;
    return QSysInfo::machineHostName();
}

std::optional<QString> ComputerNameLookup::prettyHostnameFromService() const
{
    if (!m_bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.hostname1"),
                                                       QStringLiteral("/org/freedesktop/hostname1"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    // Properties.Get takes the interface and property names and replies with the value wrapped in
    // a D-Bus variant.
    call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
    // Blocks without running the event loop, so nothing else of the program runs meanwhile.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, int(serviceTimeout.count()));
    // An error reply, a timeout or an absent service all end here as no answer.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    // A value of any type other than string counts as no answer.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QString> ComputerNameLookup::prettyHostnameFromFile() const
{
    QFile file(m_machineInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file is a few lines; anything far larger is not a machine-info file.
    return prettyHostnameIn(file.read(64 * 1024));
}

std::optional<QString> ComputerNameLookup::prettyHostnameIn(const QByteArray &machineInfo)
{
    std::optional<QString> found;
    // Every line is examined and the last match wins: two PRETTY_HOSTNAME lines give the second
    // one's value.
    for (const QByteArray &rawLine : machineInfo.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0 || line.left(equals).trimmed() != "PRETTY_HOSTNAME")
            continue;
        const QByteArray value = line.mid(equals + 1).trimmed();
        QByteArray text;
        // Text after the first unescaped closing quote is ignored: the value "x\"y" gives x"y.
        if (value.startsWith('"')) {
            // Double quotes: a backslash takes the next character literally.
            for (qsizetype i = 1; i < value.size() && value.at(i) != '"'; ++i) {
                if (value.at(i) == '\\' && i + 1 < value.size())
                    ++i;
                text += value.at(i);
            }
        } else if (value.startsWith('\'')) {
            // Single quotes: everything up to the closing quote, literally.
            const qsizetype close = value.indexOf('\'', 1);
            // Without a closing quote, mid(1, -1) takes the rest of the value.
            text = value.mid(1, close < 0 ? -1 : close - 1);
        } else {
            // Unquoted, a backslash escapes the next character; a lone trailing backslash is kept
            // as it is.
            for (qsizetype i = 0; i < value.size(); ++i) {
                if (value.at(i) == '\\' && i + 1 < value.size())
                    ++i;
                text += value.at(i);
            }
        }
        found = QString::fromUtf8(text);
    }
    return found;
}

} // namespace quillora
