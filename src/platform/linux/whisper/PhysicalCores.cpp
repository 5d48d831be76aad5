/*
 * Counts the distinct cores behind the CPUs the process's affinity mask allows, reading each CPU's
 * package and core ids from sysfs. ofThisProcess feeds allowedCpus into count and falls back to
 * Qt's thread count when nothing could be counted.
 */
#include "platform/linux/whisper/PhysicalCores.h"

#include <QFile>
#include <QSet>
#include <QThread>

#include <sched.h>

#include <cerrno>
#include <optional>

namespace quillora {

namespace {

std::optional<int> readNumber(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int value = file.readAll().trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

int PhysicalCores::count(const QString &cpuRoot, const QList<int> &cpus)
{
    QSet<QPair<int, int>> cores;
    int unreadable = 0;
    for (int cpu : cpus) {
        const QString topology = QStringLiteral("%1/cpu%2/topology/").arg(cpuRoot).arg(cpu);
        const std::optional<int> package = readNumber(topology + QStringLiteral("physical_package_id"));
        const std::optional<int> core = readNumber(topology + QStringLiteral("core_id"));
        if (package && core)
            cores.insert({*package, *core});
        else
            ++unreadable;
    }
    // Example: CPUs 0 to 3 as two SMT pairs on package 0 give the pairs (0,0) and (0,1), so 2; one
    // more unreadable CPU makes it 3. Unreadable CPUs count only once some topology was read.
    return cores.isEmpty() ? 0 : int(cores.size()) + unreadable;
}

QList<int> PhysicalCores::allowedCpus()
{
    // The set must be at least as large as the kernel's CPU mask, which is unknown
    // beforehand: grow it until the call stops failing for size.
    for (int capacity = 1024; capacity <= (1 << 16); capacity *= 2) {
        cpu_set_t *set = CPU_ALLOC(capacity);
        if (!set)
            return {};
        const size_t bytes = CPU_ALLOC_SIZE(capacity);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            QList<int> cpus;
            for (int cpu = 0; cpu < capacity; ++cpu) {
                if (CPU_ISSET_S(cpu, bytes, set))
                    cpus.append(cpu);
            }
            CPU_FREE(set);
            return cpus;
        }
        CPU_FREE(set);
        // Any error other than EINVAL, the mask-too-small case, gives up; capacities run 1024,
        // 2048 and so on up to 65536 before the loop ends empty.
        if (errno != EINVAL)
            return {};
    }
    return {};
}

int PhysicalCores::ofThisProcess()
{
    const int cores = count(QStringLiteral("/sys/devices/system/cpu"), allowedCpus());
    return cores > 0 ? cores : QThread::idealThreadCount();
}

} // namespace quillora
