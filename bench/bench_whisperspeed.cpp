// Dictation compute before and after the one-encoder-pass change, side by side in one run:
// a 5 s recording on a generated model of the real "base" shape (state 512, 8 heads, 6
// layers), the language left to detection. "two passes" makes the calls whisper.cpp as
// fetched made (the detection's own encoder pass, then the transcription's); "one pass" is
// the whisper_full call the engine makes. Both take turns at each thread count, so both see
// the same load. A dictation is the call plus the decoder steps of a real dictation's text
// at the step cost the same run measured (as bench_whispermodelchoice counts it).
// Then, with a busy process on every CPU, the engine's thread count against one thread per
// core, in turns.
//   bench_whisperspeed [runs] [--threads=2,4,8] [--no-hog] [--cpu-code=DIR]
//
// With --load: a dictation on a busy machine. A 5 s take on a generated model of the base
// shape through the engine as the app runs it (OnDeviceTranscriptionEngine over the whisper.cpp
// factory, prepared and warmed up; the take timed from the call to the text) beside 0, 2, 4, 6
// and 8 busy processes (shell loops, not pinned, as a build's compilers are; all in a session of
// their own, as a build started from a terminal, or with --busy-in-this-session in the
// benchmark's own: the kernel shares the processors between sessions first). Each
// configuration runs in a process of its own (OpenMP reads how its threads wait once, when it
// loads), all prepared before the first row. In each row they take turns, one round not
// counted, then `runs` rounds; each row gives the load average and the idle share of the
// processors (/proc/stat) before its busy processes start (the rest of the machine) and while
// it runs. "today" is the engine as it was: OpenMP's threads with libgomp's own waiting (it
// spins), one thread per physical core less one from 4 cores up. Candidates, parts joined by
// '+', each on today's unless it says otherwise: engine (the process prepared as the app
// prepares it, SystemBackends::prepareSpeechEngineProcess), passive, active (OMP_WAIT_POLICY),
// spin:N (GOMP_SPINCOUNT), ownpool (ggml's own threads as fetched, built beside the benchmark:
// its barrier spins), barrier (ggml's own threads, its barrier patched to spin 50 us, yield up
// to 1 ms, then sleep: ggml-cpu-barrier-sleeps.patch), threads:N, idle (threads from the
// processors idle over the 0.25 s before the take, not timed), code:DIR (the best CPU module
// of DIR).
//   bench_whisperspeed --load [runs] [--busy=0,2,4,6,8] [--busy-in-this-session] [--candidates=engine,...]
// Run it under taskset for fewer processors: the busy processes and the engine share them.
// Needs espeak-ng and ffmpeg.
#include "WhisperBenchFixture.h"

#include "TaskOutcome.h"

#include "platform/linux/media/codecs/SpeechAudioDecoder.h"
#include "platform/linux/whisper/GgmlCpuBackend.h"
#include "platform/linux/whisper/PhysicalCores.h"
#include "platform/linux/whisper/WhisperSpeechEngine.h"
#include "platform/SystemBackends.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <whisper.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace quillora;

namespace {

// As bench_whispermodelchoice: some 20 sampled tokens in a 5 s dictation, of which the
// generated model samples 2.
constexpr int ExtraSteps = 20 - 2;

class Dictation final {
public:
    Dictation(whisper_context *context, const std::vector<float> &samples) : m_context(context), m_samples(samples) {}

    struct Figures {
        double callMs = 0;      // whisper.cpp's own work on the recording
        double dictationMs = 0; // and the steps of a real dictation's text
    };

    // One dictation at `threads`, in one pass or as two.
    Figures run(int threads, bool twoPasses)
    {
        SpeechDecodingOptions decoding = OnDeviceTranscriptionEngine::defaultDecodingOptions();
        decoding.skipSpecialTokens = true;
        std::string language;
        whisper_full_params params = WhisperSpeechEngine::fullParams(decoding, threads, language);
        // A generated model never samples a timestamp: without them its text ends the window.
        params.no_timestamps = true;
        whisper_reset_timings(m_context);
        QElapsedTimer timer;
        timer.start();
        int status = 0;
        if (twoPasses) {
            status = whisper_pcm_to_mel(m_context, m_samples.data(), int(m_samples.size()), threads);
            const int detected = status == 0 ? whisper_lang_auto_detect(m_context, 0, threads, nullptr) : -1;
            params.language = detected >= 0 ? whisper_lang_str(detected) : "en";
            status = status == 0 ? whisper_full(m_context, params, nullptr, 0) : status;
        } else {
            status = whisper_full(m_context, params, m_samples.data(), int(m_samples.size()));
        }
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        if (status != 0)
            bench::WhisperBenchFixture::fail("whisper.cpp failed");
        const std::unique_ptr<whisper_timings> timings(whisper_get_timings(m_context));
        return {elapsed, elapsed + ExtraSteps * timings->decode_ms};
    }

private:
    whisper_context *m_context;
    const std::vector<float> &m_samples;
};

struct Pair {
    std::vector<double> a, b, ratio;

    void add(double first, double second)
    {
        a.push_back(first);
        b.push_back(second);
        ratio.push_back(second / first);
    }
};

// `runs` turns of a then b after one of each not counted: the calls, and the dictations.
template<typename A, typename B>
std::pair<Pair, Pair> alternate(int runs, A a, B b)
{
    std::pair<Pair, Pair> pairs;
    a();
    b();
    for (int i = 0; i < runs; ++i) {
        const Dictation::Figures first = a();
        const Dictation::Figures second = b();
        pairs.first.add(first.callMs, second.callMs);
        pairs.second.add(first.dictationMs, second.dictationMs);
    }
    return pairs;
}

void print(const char *label, const Pair &pair)
{
    using bench::WhisperBenchFixture;
    std::printf("%-26s %10.1f %10.1f %8.3f   (min %.1f / %.1f)\n", label, WhisperBenchFixture::median(pair.a),
                WhisperBenchFixture::median(pair.b), WhisperBenchFixture::median(pair.ratio),
                *std::min_element(pair.a.begin(), pair.a.end()), *std::min_element(pair.b.begin(), pair.b.end()));
    std::fflush(stdout);
}

// Busy processes, one shell loop each, as other programs keeping processors busy: in this
// program's session, or all in a session of their own, as a build started from a terminal is.
// The kernel shares the processors between sessions first (its automatic task groups), so a
// session of their own gets the same share as this program's.
class BusyProcesses final {
public:
    enum class Session { This, Own };

    BusyProcesses(int count, Session session)
    {
        if (count <= 0)
            return;
        if (session == Session::This) {
            for (int i = 0; i < count; ++i) {
                m_processes.push_back(std::make_unique<QProcess>());
                m_processes.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
                m_processes.back()->waitForStarted();
            }
            return;
        }
        // One new session for all of them; its group gets this session's share (nice value).
        QFile autogroup(QStringLiteral("/proc/self/autogroup"));
        const QByteArray nice = autogroup.open(QIODevice::ReadOnly) ? autogroup.readAll().trimmed().split(' ').last() : "0";
        auto leader = std::make_unique<QProcess>();
        leader->setChildProcessModifier([] { setsid(); });
        leader->start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("echo %1 > /proc/self/autogroup 2>/dev/null; i=0; while [ $i -lt %2 ]; do "
                                      "(while :; do :; done) & i=$((i+1)); done; wait")
                           .arg(QString::fromLatin1(nice))
                           .arg(count)});
        leader->waitForStarted();
        m_sessionLeader = leader->processId();
        m_processes.push_back(std::move(leader));
    }
    ~BusyProcesses()
    {
        if (m_sessionLeader > 0)
            ::kill(-pid_t(m_sessionLeader), SIGKILL); // the whole session's process group
        for (const std::unique_ptr<QProcess> &process : m_processes) {
            process->kill();
            process->waitForFinished();
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
    qint64 m_sessionLeader = 0;
};

// Idle and total time of some processors since boot, from /proc/stat.
struct ProcessorTimes {
    double idle = 0, total = 0;

    static ProcessorTimes of(const QList<int> &cpus)
    {
        ProcessorTimes times;
        QFile stat(QStringLiteral("/proc/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return times;
        for (const QByteArray &line : stat.readAll().split('\n')) {
            if (!line.startsWith("cpu") || line.startsWith("cpu "))
                continue;
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (!cpus.contains(fields.first().mid(3).toInt()) || fields.size() < 9)
                continue;
            // user nice system idle iowait irq softirq steal
            for (int i = 1; i <= 8; ++i)
                times.total += fields.at(i).toDouble();
            times.idle += fields.at(4).toDouble() + fields.at(5).toDouble();
        }
        return times;
    }

    // The share of the time since `earlier` the processors were idle.
    double idleShareSince(const ProcessorTimes &earlier) const
    {
        const double spent = total - earlier.total;
        return spent > 0 ? (idle - earlier.idle) / spent : 0;
    }
};

QByteArray loadAverage1()
{
    return bench::WhisperBenchFixture::loadAverage().split(' ').value(0);
}

// One configuration's process: prepares the engine as the app does and then, for each line
// "take" on its input, transcribes the recording and answers "<ms> <threads>".
int takeWorker()
{
    QString modelName, recording, threadsArgument;
    qint64 modelSize = 0;
    QByteArray modelSha1;
    for (const QString &argument : QCoreApplication::arguments()) {
        const QString value = argument.section(u'=', 1);
        if (argument.startsWith(QLatin1String("--model-name=")))
            modelName = value;
        else if (argument.startsWith(QLatin1String("--model-size=")))
            modelSize = value.toLongLong();
        else if (argument.startsWith(QLatin1String("--model-sha1=")))
            modelSha1 = value.toLatin1();
        else if (argument.startsWith(QLatin1String("--recording=")))
            recording = value;
        else if (argument.startsWith(QLatin1String("--threads=")))
            threadsArgument = value;
        else if (argument.startsWith(QLatin1String("--cpu-code="))) {
            if (const std::optional<QString> problem = GgmlCpuBackend::loadFrom(value))
                bench::WhisperBenchFixture::fail(qPrintable(*problem));
        }
    }
    const SpeechModelDescriptor model {modelName, QStringLiteral("ggml-%1.bin").arg(modelName), modelSize, modelSha1};
    const QUrl recordingUrl = QUrl::fromLocalFile(recording);
    const bool fromIdle = threadsArgument == QLatin1String("idle");
    const int fixedThreads = fromIdle ? 0 : threadsArgument.toInt(); // 0: the engine's own count
    const QList<int> cpus = PhysicalCores::allowedCpus();
    const int mostThreads = WhisperSpeechEngine::defaultThreadCount();

    // One engine per thread count asked for, prepared (loaded, warmed up) before it is timed.
    std::map<int, std::unique_ptr<OnDeviceTranscriptionEngine>> engines;
    const auto engineFor = [&](int threads) -> OnDeviceTranscriptionEngine & {
        std::unique_ptr<OnDeviceTranscriptionEngine> &engine = engines[threads];
        if (!engine) {
            WhisperSpeechEngineFactory::Options options;
            options.model = model;
            options.threads = threads;
            engine = std::make_unique<OnDeviceTranscriptionEngine>(std::make_unique<WhisperSpeechEngineFactory>(options));
            test::await(engine->prepare(), 300000);
            test::await(engine->transcribe(recordingUrl, 5.0, std::nullopt), 300000);
        }
        return *engine;
    };
    engineFor(fromIdle ? mostThreads : fixedThreads);
    std::printf("ready\n");
    std::fflush(stdout);

    std::string command;
    while (std::getline(std::cin, command) && command == "take") {
        int threads = fixedThreads;
        if (fromIdle) {
            const ProcessorTimes before = ProcessorTimes::of(cpus);
            QThread::msleep(250);
            const double idleProcessors = ProcessorTimes::of(cpus).idleShareSince(before) * double(cpus.size());
            threads = std::clamp(int(std::lround(idleProcessors)), 1, mostThreads);
        }
        OnDeviceTranscriptionEngine &engine = engineFor(threads);
        QElapsedTimer timer;
        timer.start();
        test::await(engine.transcribe(recordingUrl, 5.0, std::nullopt), 300000);
        std::printf("%.1f %d\n", double(timer.nsecsElapsed()) / 1e6, threads > 0 ? threads : mostThreads);
        std::fflush(stdout);
    }
    return 0;
}

// A configuration under test: its name, what its process is given.
struct Candidate {
    QString name;
    QProcessEnvironment environment;
    QStringList arguments;
};

Candidate candidate(const QString &name, const QProcessEnvironment &clean, int todaysThreads)
{
    const auto ownPoolCode = []() -> QString {
#ifdef QUILLORA_OWNPOOL_CPU_CODE
        return QStringLiteral("--cpu-code=%1").arg(QStringLiteral(QUILLORA_OWNPOOL_CPU_CODE));
#else
        bench::WhisperBenchFixture::fail("this build has no CPU code on ggml's own threads");
#endif
    };
    const auto barrierCode = []() -> QString {
#ifdef QUILLORA_BARRIER_CPU_CODE
        return QStringLiteral("--cpu-code=%1").arg(QStringLiteral(QUILLORA_BARRIER_CPU_CODE));
#else
        bench::WhisperBenchFixture::fail("this build has no CPU code with the barrier that sleeps");
#endif
    };
    Candidate made {name, clean, {}};
    if (name == QLatin1String("today")) {
        made.arguments << QStringLiteral("--threads=%1").arg(todaysThreads);
        return made;
    }
    for (const QString &part : name.split(u'+')) {
        const QString value = part.section(u':', 1);
        if (part == QLatin1String("engine"))
            made.arguments << QStringLiteral("--as-the-app");
        else if (part == QLatin1String("ownpool"))
            made.arguments << ownPoolCode();
        else if (part == QLatin1String("barrier"))
            made.arguments << barrierCode();
        else if (part == QLatin1String("passive") || part == QLatin1String("active"))
            made.environment.insert(QStringLiteral("OMP_WAIT_POLICY"), part);
        else if (part.startsWith(QLatin1String("spin:")))
            made.environment.insert(QStringLiteral("GOMP_SPINCOUNT"), value);
        else if (part.startsWith(QLatin1String("threads:")))
            made.arguments << QStringLiteral("--threads=%1").arg(value.toInt());
        else if (part == QLatin1String("idle"))
            made.arguments << QStringLiteral("--threads=idle");
        else if (part.startsWith(QLatin1String("code:")))
            made.arguments << QStringLiteral("--cpu-code=%1").arg(value);
        else
            bench::WhisperBenchFixture::fail(qPrintable(QStringLiteral("unknown candidate \"%1\"").arg(part)));
    }
    return made;
}

class Worker final {
public:
    Worker(const Candidate &candidate, const QStringList &common)
    {
        m_process.setProcessEnvironment(candidate.environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        QStringList {QStringLiteral("--take-worker")} + common + candidate.arguments);
        if (readLine() != "ready")
            bench::WhisperBenchFixture::fail(qPrintable(QStringLiteral("%1 did not get ready").arg(candidate.name)));
    }
    ~Worker()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }

    struct Take {
        double ms = 0;
        int threads = 0;
    };
    Take take()
    {
        m_process.write("take\n");
        const QList<QByteArray> fields = readLine().split(' ');
        if (fields.size() != 2)
            bench::WhisperBenchFixture::fail("a take failed");
        return {fields.at(0).toDouble(), fields.at(1).toInt()};
    }

private:
    QByteArray readLine()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(600000))
                return {};
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

int loadTable(int runs, const QList<int> &busyCounts, BusyProcesses::Session busySession, const QStringList &candidateNames)
{
    using bench::WhisperBenchFixture;
    WhisperBenchFixture fixture;
    WhisperBenchFixture::printMachine();
    const QList<int> cpus = PhysicalCores::allowedCpus();
    const int cores = PhysicalCores::ofThisProcess();
    const int todaysThreads = WhisperSpeechEngine::threadCountFor(cores);
    std::printf("processors this run may use: %lld (%d physical cores); today's threads: %d; the engine's: %d\n",
                qlonglong(cpus.size()), cores, todaysThreads, WhisperSpeechEngine::defaultThreadCount());

    test::WhisperTestModel::Dimensions base;
    base.state = 512;
    base.heads = 8;
    base.layers = 6;
    const SpeechModelDescriptor model = fixture.installModel(QStringLiteral("bench-base"), base);
    const QString recording = fixture.makeRecording();
    const QStringList common {QStringLiteral("--model-name=%1").arg(model.name),
                              QStringLiteral("--model-size=%1").arg(model.size),
                              QStringLiteral("--model-sha1=%1").arg(QString::fromLatin1(model.sha1Hex)),
                              QStringLiteral("--recording=%1").arg(recording)};

    QProcessEnvironment clean = QProcessEnvironment::systemEnvironment();
    clean.remove(QStringLiteral("OMP_WAIT_POLICY"));
    clean.remove(QStringLiteral("GOMP_SPINCOUNT"));
    std::vector<Candidate> candidates {candidate(QStringLiteral("today"), clean, todaysThreads)};
    for (const QString &name : candidateNames)
        candidates.push_back(candidate(name, clean, todaysThreads));
    std::vector<std::unique_ptr<Worker>> workers;
    for (const Candidate &each : candidates)
        workers.push_back(std::make_unique<Worker>(each, common));
    std::printf("model: base shape, generated; recording: 5.0 s AAC m4a; %d rounds per row after one not counted, "
                "the configurations in turns\n\n",
                runs);

    for (size_t i = 0; i < candidates.size(); ++i) {
        QStringList given = candidates[i].arguments;
        for (const QString &variable : candidates[i].environment.keys()) {
            if (!clean.contains(variable))
                given << variable + u'=' + candidates[i].environment.value(variable);
        }
        std::printf("[%zu] %s: %s\n", i + 1, qPrintable(candidates[i].name),
                    given.isEmpty() ? "the engine's defaults" : qPrintable(given.join(u' ')));
    }
    std::printf("\nbusy processes: %s\n", busySession == BusyProcesses::Session::Own
                                               ? "in a session of their own, as a build started from a terminal"
                                               : "in the benchmark's own session");
    std::printf("busy: busy processes; load: the load average as the row starts; rest: the processors' idle share "
                "just before, nothing of this benchmark running; row: while the row ran\n");
    std::printf("%5s %6s %8s %8s", "busy", "load", "rest", "row");
    for (size_t i = 0; i < candidates.size(); ++i)
        std::printf(" %14s", qPrintable(QStringLiteral("[%1] %2").arg(i + 1).arg(candidates[i].name).left(14)));
    std::printf("   ms, medians (threads); then each / today in the same round, median\n");
    std::fflush(stdout);

    double todaysQuiet = 0;
    std::vector<std::vector<double>> rowMedians;
    for (int busy : busyCounts) {
        // The rest of the machine first: the idle share while nothing of ours runs.
        const ProcessorTimes restStart = ProcessorTimes::of(cpus);
        QThread::msleep(1000);
        const double restIdle = ProcessorTimes::of(cpus).idleShareSince(restStart);
        const QByteArray load = loadAverage1();

        const BusyProcesses busyProcesses(busy, busySession);
        QThread::msleep(500);
        const ProcessorTimes rowStart = ProcessorTimes::of(cpus);
        std::vector<std::vector<double>> ms(candidates.size()), ratios(candidates.size());
        std::vector<std::vector<int>> threads(candidates.size());
        for (int round = -1; round < runs; ++round) {
            double todays = 0;
            for (size_t i = 0; i < workers.size(); ++i) {
                const Worker::Take take = workers[i]->take();
                if (round < 0)
                    continue;
                if (i == 0)
                    todays = take.ms;
                ms[i].push_back(take.ms);
                ratios[i].push_back(take.ms / todays);
                threads[i].push_back(take.threads);
            }
        }
        const double rowIdle = ProcessorTimes::of(cpus).idleShareSince(rowStart);

        std::printf("%5d %6s %7.0f%% %7.0f%%", busy, load.constData(), 100 * restIdle, 100 * rowIdle);
        std::vector<double> medians;
        for (size_t i = 0; i < candidates.size(); ++i) {
            medians.push_back(WhisperBenchFixture::median(ms[i]));
            std::sort(threads[i].begin(), threads[i].end());
            std::printf(" %9.0f (%2d)", medians.back(), threads[i][threads[i].size() / 2]);
        }
        std::printf("  |");
        for (size_t i = 1; i < candidates.size(); ++i)
            std::printf(" %5.2f", WhisperBenchFixture::median(ratios[i]));
        std::printf("\n%29s", "min-max");
        for (size_t i = 0; i < candidates.size(); ++i) {
            const auto [least, most] = std::minmax_element(ms[i].begin(), ms[i].end());
            std::printf(" %14s", qPrintable(QStringLiteral("%1-%2").arg(std::lround(*least)).arg(std::lround(*most))));
        }
        std::printf("\n");
        std::fflush(stdout);
        if (busy == 0 && todaysQuiet == 0)
            todaysQuiet = medians.front();
        rowMedians.push_back(medians);
    }

    if (todaysQuiet > 0) {
        std::printf("\neach median / today's median with nothing busy (%.0f ms)\n%5s", todaysQuiet, "busy");
        for (size_t i = 0; i < candidates.size(); ++i)
            std::printf(" %14s", qPrintable(QStringLiteral("[%1] %2").arg(i + 1).arg(candidates[i].name).left(14)));
        std::printf("\n");
        for (size_t row = 0; row < rowMedians.size(); ++row) {
            std::printf("%5d", busyCounts[int(row)]);
            for (double median : rowMedians[row])
                std::printf(" %14.2f", median / todaysQuiet);
            std::printf("\n");
        }
    }
    const ProcessorTimes endStart = ProcessorTimes::of(cpus);
    QThread::msleep(1000);
    std::printf("\nat the end: load average %s, idle share %.0f%%\n", WhisperBenchFixture::loadAverage().constData(),
                100 * ProcessorTimes::of(cpus).idleShareSince(endStart));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (std::find_if(argv, argv + argc, [](const char *argument) { return std::strcmp(argument, "--as-the-app") == 0; })
        != argv + argc)
        SystemBackends::prepareSpeechEngineProcess(argv);
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--take-worker")))
        return takeWorker();
    int runs = 5;
    QList<int> threadCounts {2, 4, 8};
    bool hog = true;
    bool load = false;
    QList<int> busyCounts {0, 2, 4, 6, 8};
    QStringList candidates {QStringLiteral("engine")};
    BusyProcesses::Session busySession = BusyProcesses::Session::Own;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(QLatin1String("--threads="))) {
            threadCounts = bench::WhisperBenchFixture::threadCounts(argument.mid(10));
        } else if (argument == QLatin1String("--no-hog")) {
            hog = false;
        } else if (argument == QLatin1String("--load")) {
            load = true;
        } else if (argument.startsWith(QLatin1String("--busy="))) {
            busyCounts.clear();
            for (const QString &count : argument.mid(7).split(u','))
                busyCounts << std::max(0, count.toInt());
        } else if (argument == QLatin1String("--busy-in-this-session")) {
            busySession = BusyProcesses::Session::This;
        } else if (argument.startsWith(QLatin1String("--candidates="))) {
            candidates = argument.mid(13).split(u',', Qt::SkipEmptyParts);
        } else if (argument.startsWith(QLatin1String("--cpu-code="))) {
            continue; // the fixture's
        } else {
            runs = std::max(1, argument.toInt());
        }
    }
    if (load)
        return loadTable(runs, busyCounts, busySession, candidates);

    bench::WhisperBenchFixture fixture;
    bench::WhisperBenchFixture::printMachine();
    const int cores = PhysicalCores::ofThisProcess();
    std::printf("physical cores: %d; engine threads: %d; load average at start: %s\n", cores,
                WhisperSpeechEngine::defaultThreadCount(), bench::WhisperBenchFixture::loadAverage().constData());
    const std::vector<float> samples = SpeechAudioDecoder::decode(fixture.makeRecording());

    test::WhisperTestModel::Dimensions base;
    base.state = 512;
    base.heads = 8;
    base.layers = 6;
    const QString path = fixture.writeModel(QStringLiteral("base"), base);
    whisper_log_set([](ggml_log_level, const char *, void *) {}, nullptr);
    whisper_context_params contextParameters = whisper_context_default_params();
    contextParameters.use_gpu = false;
    whisper_context *context = whisper_init_from_file_with_params(qPrintable(path), contextParameters);
    if (!context)
        bench::WhisperBenchFixture::fail("the model did not load");
    Dictation dictation(context, samples);
    std::printf("model: base shape, generated; recording: %.1f s; language: detected; %d runs each, in turns\n",
                double(samples.size()) / 16000, runs);

    std::printf("\n%-26s %10s %10s %8s\n", "ms, medians", "two passes", "one pass", "ratio");
    for (int threads : threadCounts) {
        const auto [calls, dictations] = alternate(runs, [&] { return dictation.run(threads, true); },
                                                   [&] { return dictation.run(threads, false); });
        print(qPrintable(QStringLiteral("%1 threads: call").arg(threads)), calls);
        print(qPrintable(QStringLiteral("%1 threads: dictation").arg(threads)), dictations);
    }

    if (hog) {
        // One busy process per CPU, as a desktop's other programs would be.
        const int hogCount = int(std::thread::hardware_concurrency());
        const BusyProcesses hogs(hogCount, BusyProcesses::Session::This);
        const int engineThreads = WhisperSpeechEngine::threadCountFor(cores);
        std::printf("\nbeside %d busy processes, load average %s\n", hogCount, bench::WhisperBenchFixture::loadAverage().constData());
        std::printf("%-26s %10s %10s %8s\n", "ms, medians",
                    qPrintable(QStringLiteral("%1 thr").arg(cores)), qPrintable(QStringLiteral("%1 thr").arg(engineThreads)),
                    "ratio");
        const auto [calls, dictations] = alternate(runs, [&] { return dictation.run(cores, false); },
                                                   [&] { return dictation.run(engineThreads, false); });
        print("under the hog: call", calls);
        print("under the hog: dictation", dictations);
    }
    whisper_free(context);
    std::printf("\nload average at end: %s\n", bench::WhisperBenchFixture::loadAverage().constData());
    return 0;
}
