// A program that records as the app does: it builds the recording service over the
// desktop's audio, starts a take and says where it goes, then records until it is killed.
//   recording <path>   the take runs into that file
//   failed <why>       it could not start
#include "foundation/Async.h"
#include "foundation/ErrorDescription.h"
#include "services/audio/AudioRecordingService.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace quillora;

namespace {

QCoro::Task<> record(AudioRecordingService &service)
{
    QByteArray line;
    try {
        const QUrl url = co_await service.startRecording();
        line = "recording " + QFile::encodeName(url.toLocalFile());
    } catch (...) {
        line = "failed " + describeError(std::current_exception()).toUtf8();
    }
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    AudioRecordingService service;
    detach(record(service));
    return app.exec();
}
