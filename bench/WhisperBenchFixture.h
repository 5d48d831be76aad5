#pragma once

// What the on-device engine benchmarks share: generated models of real shapes, placed
// where the engine keeps its models, and a 5 s recording as the recorder writes it.

#include "WhisperTestModel.h"

#include "platform/linux/whisper/GgmlCpuBackend.h"
#include "platform/linux/whisper/WhisperSpeechEngineFactory.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace quillora::bench {

class WhisperBenchFixture final {
public:
    // Points the XDG data, config and state dirs (models, settings, log file) into a
    // temporary directory; create it first. Loads ggml's CPU code as the program does, or
    // the best of the folder an argument "--cpu-code=DIR" names (to compare levels, run
    // once per folder holding one module).
    WhisperBenchFixture()
    {
        if (!m_root.isValid())
            fail("no temporary directory");
        QString cpuCode = GgmlCpuBackend::moduleDirectory();
        for (const QString &argument : QCoreApplication::arguments()) {
            if (argument.startsWith(QLatin1String("--cpu-code=")))
                cpuCode = argument.section(u'=', 1);
        }
        if (const std::optional<QString> problem = GgmlCpuBackend::loadFrom(cpuCode))
            fail(qPrintable(*problem));
        std::printf("CPU code: %s (%s)\n", qPrintable(GgmlCpuBackend::features().join(u' ')), qPrintable(cpuCode));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root.filePath(QStringLiteral("config"))));
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_root.filePath(QStringLiteral("state"))));
    }

    // The model file in the engine's store, as a finished download would leave it.
    SpeechModelDescriptor installTinyModel()
    {
        return installModel(QStringLiteral("bench-tiny"), test::WhisperTestModel::tinyDimensions());
    }

    // A generated model of these dimensions in the engine's store, as a finished download
    // would leave it, under the name `name`.
    SpeechModelDescriptor installModel(const QString &name, const test::WhisperTestModel::Dimensions &dimensions)
    {
        m_modelPath = writeModel(name, dimensions);
        QFile file(m_modelPath);
        file.open(QIODevice::ReadOnly);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&file);
        return {name, QStringLiteral("ggml-%1.bin").arg(name), file.size(), hash.result().toHex()};
    }

    QString modelPath() const { return m_modelPath; }

    // A generated model of these dimensions in the engine's model folder; returns its path.
    QString writeModel(const QString &name, const test::WhisperTestModel::Dimensions &dimensions)
    {
        const QString directory = m_root.filePath(QStringLiteral("data/quillora/models"));
        QDir().mkpath(directory);
        const QString path = directory + QStringLiteral("/ggml-%1.bin").arg(name);
        if (!test::WhisperTestModel::write(path, dimensions))
            fail("cannot write the model");
        return path;
    }

    // Spoken English padded with silence to exactly 5 s, AAC 16 kHz mono in m4a.
    QString makeRecording()
    {
        const QString wav = m_root.filePath(QStringLiteral("speech.wav"));
        const QString m4a = m_root.filePath(QStringLiteral("speech.m4a"));
        run(QStringLiteral("espeak-ng"),
            {QStringLiteral("-w"), wav, QStringLiteral("This is a five second dictation for the engine benchmark.")});
        run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-i"), wav, QStringLiteral("-af"), QStringLiteral("apad"), QStringLiteral("-t"),
             QStringLiteral("5"), QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"),
             QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
             QStringLiteral("64k"), QStringLiteral("-f"), QStringLiteral("ipod"), m4a});
        return m4a;
    }

    static void printMachine()
    {
        QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
        QString model = QStringLiteral("unknown CPU");
        if (cpuinfo.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
                if (line.startsWith("model name")) {
                    model = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
                    break;
                }
            }
        }
        std::printf("machine: %u logical CPUs, %s\n", std::thread::hardware_concurrency(), qPrintable(model));
    }

    static QByteArray loadAverage()
    {
        QFile file(QStringLiteral("/proc/loadavg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("unknown");
    }

    // The counts of an argument "--threads=1,2,4" (at least 1 each).
    static QList<int> threadCounts(const QString &list)
    {
        QList<int> counts;
        for (const QString &count : list.split(QLatin1Char(',')))
            counts << std::max(1, count.toInt());
        return counts;
    }

    // VmRSS of this process in KiB.
    static long residentKiB()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLong();
        }
        return -1;
    }

    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    [[noreturn]] static void fail(const char *why)
    {
        std::fprintf(stderr, "benchmark: %s\n", why);
        std::exit(1);
    }

private:
    static void run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            fail("espeak-ng or ffmpeg failed");
    }

    QTemporaryDir m_root;
    QString m_modelPath;
};

} // namespace quillora::bench
