/*
 * Helpers the benchmarks share for timing and reporting: a monotonic nanosecond clock, the median
 * and maximum of sample lists, and the CPU model and load average read from /proc for the report
 * header.
 */
#pragma once

// What the benchmarks measure with and report their figures by.

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>
#include <chrono>

namespace quillora::bench {

// CLOCK_MONOTONIC, as the test helpers stamp their events with.
inline qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes the list by value so sorting leaves the caller's order alone, and needs at least one
// value: [3,1,2] gives 2, while [4,1,3,2] sorts to [1,2,3,4] and gives (2+3)/2 = 2.5.
inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double maximum(const QList<double> &values)
{
    return *std::max_element(values.cbegin(), values.cend());
}

inline QByteArray cpuModel()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name"))
                return line.mid(line.indexOf(':') + 1).trimmed();
        }
    }
    return "unknown CPU";
}

inline QByteArray loadAverage()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("?");
}

} // namespace quillora::bench
