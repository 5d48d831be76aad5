#pragma once

#include <QList>
#include <QString>

namespace quillora {

// The cores this process may run on. Inference threads scale with cores, not with
// hardware threads: two SMT siblings share one core's arithmetic units, so a second thread
// on the same core adds little and only spins in ggml's barriers.
class PhysicalCores final {
public:
    // Distinct (physical_package_id, core_id) pairs among `cpus`, read from
    // `<cpuRoot>/cpu<N>/topology/`. A CPU whose topology cannot be read counts as a core of
    // its own. 0 when `cpus` is empty or no topology at all could be read.
    static int count(const QString &cpuRoot, const QList<int> &cpus);

    // The CPUs this process's affinity allows (sched_getaffinity); empty if it failed.
    static QList<int> allowedCpus();

    // count() over the allowed CPUs in /sys/devices/system/cpu; QThread::idealThreadCount()
    // when that finds nothing.
    static int ofThisProcess();
};

} // namespace quillora
