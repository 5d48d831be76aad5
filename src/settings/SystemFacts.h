#pragma once

#include <QString>

namespace quillora {

// The facts about this machine and program that the diagnostics report. Main thread.
class SystemFacts {
public:
    virtual ~SystemFacts() = default;

    // The operating system's name and version, as it words them.
    virtual QString operatingSystem() = 0;
    virtual QString processorName() = 0;
    virtual quint64 physicalMemoryBytes() = 0;
    // Time since the machine started.
    virtual double uptimeSeconds() = 0;
    // Where the running program lives.
    virtual QString programLocation() = 0;
    // How the running program is signed.
    virtual QString codeSigning() = 0;
};

} // namespace quillora
