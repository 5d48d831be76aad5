// Loads ggml's CPU code as the program does (or from the folder given), then transcribes two
// seconds of a tone on the model given. Prints the folder the code came from, the features it
// was built for and the number of segments; exits 1 with the reason on any failure.
//   ggml_cpu_probe [--from DIR] MODEL
#include "platform/linux/whisper/GgmlCpuBackend.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <whisper.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using namespace quillora;

namespace {

int fail(const QString &why)
{
    std::fprintf(stderr, "%s\n", qPrintable(why));
    return 1;
}

void quiet(ggml_log_level, const char *, void *) {}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString directory = GgmlCpuBackend::moduleDirectory();
    if (arguments.size() == 3 && arguments.first() == QLatin1String("--from")) {
        directory = arguments.at(1);
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 1)
        return fail(QStringLiteral("usage: ggml_cpu_probe [--from DIR] MODEL"));
    whisper_log_set(quiet, nullptr);

    if (const std::optional<QString> problem = GgmlCpuBackend::loadFrom(directory))
        return fail(*problem);
    std::printf("modules: %s\nfeatures: %s\n", qPrintable(directory), qPrintable(GgmlCpuBackend::features().join(u' ')));

    whisper_context_params contextParameters = whisper_context_default_params();
    contextParameters.use_gpu = false;
    whisper_context *context =
        whisper_init_from_file_with_params(QFile::encodeName(arguments.first()).constData(), contextParameters);
    if (!context)
        return fail(QStringLiteral("the model could not be loaded"));
    std::vector<float> tone(2 * WHISPER_SAMPLE_RATE);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / WHISPER_SAMPLE_RATE));
    whisper_full_params parameters = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    parameters.n_threads = 2;
    parameters.language = "en";
    parameters.temperature_inc = 0.0f;
    parameters.print_progress = false;
    const int result = whisper_full(context, parameters, tone.data(), int(tone.size()));
    const int segments = whisper_full_n_segments(context);
    whisper_free(context);
    if (result != 0)
        return fail(QStringLiteral("whisper_full failed (%1)").arg(result));
    std::printf("segments: %d\n", segments);
    return 0;
}
