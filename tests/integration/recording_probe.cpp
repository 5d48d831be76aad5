// A program that records as the app does: it builds the recording service over the
// desktop's audio, starts a take and says where it goes, then records until it is killed.
//   recording <path>   the take runs into that file
//   failed <why>       it could not start
#include "services/audio/AudioRecordingService.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <exception>

using namespace quillora;

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QCoro::Task<> record(AudioRecordingService &service)
{
    try {
        const QUrl url = co_await service.startRecording();
        say("recording " + QFile::encodeName(url.toLocalFile()));
    } catch (const std::exception &error) {
        say(QByteArray("failed ") + error.what());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    AudioRecordingService service;
    record(service);
    return app.exec();
}
