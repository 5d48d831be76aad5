/*
 * Reads machine facts from Linux sources: two /proc files whose paths are set at construction,
 * sysconf for memory, QSysInfo for the OS, and the application path. A file that cannot be opened
 * reads as an empty array, which each reader turns into its own fallback.
 */
#include "settings/LinuxSystemFacts.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <unistd.h>

namespace quillora {

namespace {
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    // /proc files report no size: read to the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of the first "key : value" line whose key is `key` (case-sensitive).
QString field(const QByteArray &text, const QByteArray &key)
{
    for (const QByteArray &line : text.split('\n')) {
        // colon > 0 skips lines without a colon or starting with one; keys are compared after
        // trimming, since cpuinfo pads them with tabs.
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed() == key)
            return QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
    return {};
}
} // namespace

LinuxSystemFacts::LinuxSystemFacts(QString cpuInfoPath, QString uptimePath)
    : m_cpuInfoPath(std::move(cpuInfoPath)), m_uptimePath(std::move(uptimePath))
{
}

QString LinuxSystemFacts::operatingSystem()
{
    return QStringLiteral("%1 (%2 %3, %4)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
             QSysInfo::currentCpuArchitecture());
}

QString LinuxSystemFacts::processorName()
{
    const QByteArray info = readSmallFile(m_cpuInfoPath);
    for (const QByteArray &key : {QByteArrayLiteral("model name"), QByteArrayLiteral("Processor")}) {
        const QString value = field(info, key);
        if (!value.isEmpty())
            return value;
    }
    return QSysInfo::currentCpuArchitecture();
}

quint64 LinuxSystemFacts::physicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which gives 0 here rather than a wrapped product.
    return pages > 0 && pageSize > 0 ? quint64(pages) * quint64(pageSize) : 0;
}

double LinuxSystemFacts::uptimeSeconds()
{
    // "<seconds since boot> <idle seconds>".
    const QByteArray text = readSmallFile(m_uptimePath).trimmed();
    bool ok = false;
    // Takes the text before the first space, so "35.21 10.50" gives 35.21; with no space, indexOf
    // gives -1 and left(-1) keeps the whole text.
    const double seconds = text.left(text.indexOf(' ')).toDouble(&ok);
    return ok && seconds >= 0 ? seconds : 0;
}

QString LinuxSystemFacts::programLocation()
{
    return QCoreApplication::applicationFilePath();
}

QString LinuxSystemFacts::codeSigning()
{
    return QStringLiteral("Unknown");
}

} // namespace quillora
