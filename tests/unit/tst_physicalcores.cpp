/*
 * Tests the physical-core counter in two ways. The first way gives it a fake topology tree. The
 * second way runs it against the running kernel after pinning the process to some of its allowed
 * CPUs, and compares the result with lscpu. The CPU list that was allowed at start is captured
 * once, and cleanup restores it after each test. The last checks map a core count to the number of
 * inference threads through WhisperSpeechEngine.
 */
#include "TestFiles.h"

#include "platform/linux/whisper/PhysicalCores.h"
#include "platform/linux/whisper/WhisperSpeechEngine.h"

#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>

using namespace quillora;

namespace {

using Topology = QList<QPair<int, int>>; // per CPU: (package, core); (-1, -1): no topology files

// Cores as lscpu reports them for `cpus`: a reading of the same kernel data by another program.
int lscpuCores(const QList<int> &cpus)
{
    // Runs lscpu in parseable CSV mode and returns -1 if it fails or takes longer than 30 seconds.
    QProcess lscpu;
    lscpu.start(QStringLiteral("lscpu"), {QStringLiteral("-p=CPU,CORE,SOCKET")});
    if (!lscpu.waitForFinished(30000) || lscpu.exitCode() != 0)
        return -1;
    QSet<QPair<QByteArray, QByteArray>> cores;
    for (const QByteArray &line : lscpu.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        // Skips lscpu's '#' header lines, the empty piece left after the final newline (it has one
        // field) and CPUs outside the set.
        if (line.startsWith('#') || fields.size() != 3 || !cpus.contains(fields[0].toInt()))
            continue;
        // The key is (socket, core), so hardware threads of one core count once, while equal core
        // ids on two sockets count twice. For example, "1,1,0" and "5,1,0" give 1.
        cores.insert({fields[2], fields[1]});
    }
    return int(cores.size());
}

bool setAffinity(const QList<int> &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    // A pid of 0 applies the mask to the calling thread; an empty CPU list gives an empty mask,
    // which the kernel rejects.
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

} // namespace

class tst_PhysicalCores : public QObject {
    Q_OBJECT

    QList<int> m_allowed;

private Q_SLOTS:
    void initTestCase()
    {
        // Read before any test narrows the affinity, so cleanup can widen it again.
        m_allowed = PhysicalCores::allowedCpus();
        QVERIFY(!m_allowed.isEmpty());
    }

    // Runs after every test and data row, so a narrowed affinity never carries over into the next
    // row.
    void cleanup() { QVERIFY(setAffinity(m_allowed)); }

    void countsCoresNotHardwareThreads_data()
    {
        QTest::addColumn<Topology>("topology");
        QTest::addColumn<QList<int>>("cpus");
        QTest::addColumn<int>("cores");
        // CPUs 4 to 7 repeat the core ids of CPUs 0 to 3, as hardware-thread siblings.
        const Topology smt {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}, {0, 1}, {0, 2}, {0, 3}};
        QTest::newRow("no SMT") << Topology {{0, 0}, {0, 1}, {0, 2}, {0, 3}} << QList<int> {0, 1, 2, 3} << 4;
        QTest::newRow("SMT siblings count once") << smt << QList<int> {0, 1, 2, 3, 4, 5, 6, 7} << 4;
        // CPUs 1 and 5 both map to (0, 1), which gives one core.
        QTest::newRow("affinity on two siblings") << smt << QList<int> {1, 5} << 1;
        // CPU 1 maps to (0, 1) and CPU 6 to (0, 2), which gives two cores.
        QTest::newRow("affinity on two cores") << smt << QList<int> {1, 6} << 2;
        QTest::newRow("same core id in two packages") << Topology {{0, 0}, {0, 1}, {1, 0}, {1, 1}}
                                                      << QList<int> {0, 1, 2, 3} << 4;
        // CPUs 0 and 2 share (0, 0) and count as 1. CPU 1 has an empty topology directory and adds
        // 1, for a total of 2.
        QTest::newRow("CPU without topology counts alone") << Topology {{0, 0}, {-1, -1}, {0, 0}}
                                                           << QList<int> {0, 1, 2} << 2;
        // CPU 9 has no directory at all and still adds one to the single core read for CPU 0.
        QTest::newRow("CPU absent from the tree counts alone") << Topology {{0, 0}} << QList<int> {0, 9} << 2;
        // Expected to be 0, not 2: unlike the two rows above, no CPU here has any topology that
        // could be read.
        QTest::newRow("no topology at all") << Topology {{-1, -1}, {-1, -1}} << QList<int> {0, 1} << 0;
        QTest::newRow("no CPUs") << Topology {{0, 0}} << QList<int> {} << 0;
    }

    void countsCoresNotHardwareThreads()
    {
        QFETCH(Topology, topology);
        QFETCH(QList<int>, cpus);
        QFETCH(int, cores);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Every CPU index gets its directory, even one marked (-1, -1), so the files are missing
        // but the directory exists.
        for (int cpu = 0; cpu < topology.size(); ++cpu) {
            const QString directory = QStringLiteral("cpu%1/topology/").arg(cpu);
            QVERIFY(QDir(root.path()).mkpath(directory));
            if (topology[cpu].first < 0)
                continue;
            test::writeTestFile(root, directory + QStringLiteral("physical_package_id"),
                                QByteArray::number(topology[cpu].first) + '\n');
            test::writeTestFile(root, directory + QStringLiteral("core_id"), QByteArray::number(topology[cpu].second) + '\n');
        }
        // Counted under the temporary root instead of the real kernel tree.
        QCOMPARE(PhysicalCores::count(root.path(), cpus), cores);
    }

    // Against the kernel: the process's affinity and /sys, compared with lscpu.
    void followsTheAffinity_data()
    {
        QTest::addColumn<int>("cpuCount");
        QTest::newRow("one CPU") << 1;
        QTest::newRow("two CPUs") << 2;
        QTest::newRow("every allowed CPU") << -1;
    }

    void followsTheAffinity()
    {
        QFETCH(int, cpuCount);
        // -1 takes the whole allowed list; mid() returns fewer CPUs than asked for on a small
        // machine, and the next check catches that.
        const QList<int> cpus = cpuCount < 0 ? m_allowed : m_allowed.mid(0, cpuCount);
        QVERIFY2(cpus.size() == cpuCount || cpuCount < 0, "this test needs a machine with two CPUs");
        QVERIFY(setAffinity(cpus));
        // The comparison checks order as well as content, and mid() keeps the order that
        // allowedCpus() returned.
        QCOMPARE(PhysicalCores::allowedCpus(), cpus);
        const int expected = lscpuCores(cpus);
        // Rules out -1 (lscpu failed) and 0 (none of the pinned CPUs appeared in lscpu's output).
        QVERIFY(expected >= 1);
        QCOMPARE(PhysicalCores::ofThisProcess(), expected);
        // Inference threads follow the cores it may run on.
        QCOMPARE(WhisperSpeechEngine::defaultThreadCount(), WhisperSpeechEngine::threadCountFor(expected));
    }

    // One thread per core, and from 4 cores up one core left to the desktop.
    void leavesACoreToTheDesktop_data()
    {
        QTest::addColumn<int>("cores");
        QTest::addColumn<int>("threads");
        // When no cores could be read, one thread is still used.
        QTest::newRow("none read") << 0 << 1;
        QTest::newRow("1 core") << 1 << 1;
        QTest::newRow("2 cores") << 2 << 2;
        QTest::newRow("3 cores") << 3 << 3;
        // From 4 cores up the count is cores minus one, so 4 gives 3 and 64 gives 63.
        QTest::newRow("4 cores") << 4 << 3;
        QTest::newRow("8 cores") << 8 << 7;
        QTest::newRow("64 cores") << 64 << 63;
    }

    void leavesACoreToTheDesktop()
    {
        QFETCH(int, cores);
        QFETCH(int, threads);
        QCOMPARE(WhisperSpeechEngine::threadCountFor(cores), threads);
    }
};

QTEST_GUILESS_MAIN(tst_PhysicalCores)
#include "tst_physicalcores.moc"
