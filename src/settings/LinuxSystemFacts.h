#pragma once

#include "settings/SystemFacts.h"

namespace quillora {

// The facts as Linux gives them: /proc/cpuinfo, /proc/uptime, sysconf, the OS release.
class LinuxSystemFacts final : public SystemFacts {
public:
    // The two /proc files may be replaced (tests).
    explicit LinuxSystemFacts(QString cpuInfoPath = QStringLiteral("/proc/cpuinfo"),
                              QString uptimePath = QStringLiteral("/proc/uptime"));

    QString operatingSystem() override;
    // The first "model name"; without one (many ARM kernels) the "Processor" line, else the
    // CPU architecture.
    QString processorName() override;
    quint64 physicalMemoryBytes() override;
    // 0 when /proc/uptime cannot be read.
    double uptimeSeconds() override;
    QString programLocation() override;
    // Linux programs carry no code signature the program could inspect.
    QString codeSigning() override;

private:
    QString m_cpuInfoPath;
    QString m_uptimePath;
};

} // namespace quillora
