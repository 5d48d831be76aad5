// The built program's start and footprint: ten starts of `quillora`, each timed from the
// moment before the process is started to the time stamp of its "ready" log line (key
// watching installed), and its resident memory after it has been idle for two seconds
// (cloud engine, no model). Then the dictation host with the on-device engine over a
// generated model of the tiny model's shape, its resident memory once the model is loaded.
#include "DictationHost.h"
#include "HttpTestServer.h"
#include "PasteTarget.h"
#include "WhisperTestModel.h"

#include "foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

constexpr int Starts = 10;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double residentMB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// The wall-clock time (ms since 1970) of the first log line starting with `text`, if any.
std::optional<qint64> logTime(const QString &logPath, const QByteArray &text)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 7 && fields.at(6).startsWith(text))
            return QDateTime::fromString(QString::fromLatin1(fields.at(0)), Qt::ISODateWithMs).toMSecsSinceEpoch();
    }
    return std::nullopt;
}

int fail(const char *why)
{
    std::fprintf(stderr, "bench_appstart: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("QUILLORA_PRIVATE_KEYRING"))
        return fail("run inside scripts/test-env.sh and scripts/with-keyring.sh (see bench/README.md)");
    HttpTestServer server;
    QList<double> startMs, residentCloudMB;
    for (int round = 0; round < Starts; ++round) {
        QTemporaryDir dir;
        {
            UserDefaults defaults(dir.filePath(QStringLiteral("config/quillora/settings.json")));
            defaults.setValue(QStringLiteral("transcriptionEngine"), QStringLiteral("cloud"));
            for (const QString &key : {QStringLiteral("accountSiteOrigin"), QStringLiteral("authServiceOrigin"),
                                       QStringLiteral("cloudServiceOrigin"), QStringLiteral("openAIOrigin")})
                defaults.setValue(key, server.url().toString(QUrl::StripTrailingSlash));
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        const QString log = dir.filePath(QStringLiteral("state/quillora/quillora.log"));
        QProcess quillora;
        quillora.setProcessEnvironment(environment);
        const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
        quillora.start(QStringLiteral(QUILLORA_PATH), {});
        std::optional<qint64> readyAt;
        if (!spinUntil([&] { return (readyAt = logTime(log, "✅ Quillora ready")).has_value(); }))
            return fail("the program never got ready");
        QThread::sleep(2);
        QCoreApplication::processEvents();
        startMs << double(*readyAt - startedAt);
        residentCloudMB << residentMB(quillora.processId());
        ::kill(pid_t(quillora.processId()), SIGTERM);
        quillora.waitForFinished(10000);
        std::printf("start %2d: ready after %5.0f ms, resident %5.1f MB\n", round + 1, startMs.last(),
                    residentCloudMB.last());
    }

    // The on-device engine with a model of the tiny model's shape, loaded.
    QTemporaryDir dir;
    const QByteArray model = WhisperTestModel::build(WhisperTestModel::tinyDimensions());
    server.setResponse("/models/ggml-tiny-shape.bin", HttpTestServer::Response::text(200, model, "application/octet-stream"));
    {
        UserDefaults defaults(dir.filePath(QStringLiteral("config/quillora/settings.json")));
        defaults.setValue(QStringLiteral("transcriptionEngine"), QStringLiteral("onDevice"));
        defaults.setValue(QStringLiteral("onDeviceModelBaseURL"), server.url(QStringLiteral("/models")).toString());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The host announces itself once keys are watched, signed in and the model is loaded; a
    // signed-out session never announces, so the model's load is waited for in the log.
    DictationHost host;
    if (!host.start(QStringLiteral(DICTATION_HOST_PATH), environment,
                    {QStringLiteral("--model"), QStringLiteral("tiny-shape"), QStringLiteral("ggml-tiny-shape.bin"),
                     QString::number(model.size()),
                     QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha1).toHex())}))
        return fail("the dictation host did not start");
    const QString hostLog = dir.filePath(QStringLiteral("state/quillora/quillora.log"));
    if (!spinUntil([&] { return logTime(hostLog, "✅ On-device model ready").has_value(); }, 120s))
        return fail("the model was not loaded (no \"✅ On-device model ready\" line)");
    QThread::sleep(2);
    QCoreApplication::processEvents();
    std::printf("\n%d starts on %d CPUs; load %s\n", Starts, QThread::idealThreadCount(),
                runProgram(QStringLiteral("cat"), {QStringLiteral("/proc/loadavg")}).value_or("?").trimmed().constData());
    std::printf("start → key watching ready: median %.0f ms, max %.0f ms\n", median(startMs),
                *std::max_element(startMs.cbegin(), startMs.cend()));
    std::printf("resident, idle, cloud engine: median %.1f MB\n", median(residentCloudMB));
    std::printf("resident, dictation host with a tiny-shaped model loaded: %.1f MB\n", residentMB(host.processId()));
    host.stop();
    return 0;
}
