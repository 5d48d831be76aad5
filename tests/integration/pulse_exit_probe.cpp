// Starts Qt Multimedia's PulseAudio engine and exits: its teardown runs from the static
// destructors while the engine's loop thread is still running.
#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("inputs %d\n", int(QMediaDevices::audioInputs().size()));
    // Out before the teardown, which may abort.
    std::fflush(stdout);
    return 0;
}
