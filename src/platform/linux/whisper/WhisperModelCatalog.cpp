#include "platform/linux/whisper/WhisperModelCatalog.h"

#include "platform/linux/whisper/PhysicalCores.h"
#include "platform/linux/whisper/WhisperSpeechEngine.h"

#include <iterator>

#include <unistd.h>

namespace quillora {

QList<SpeechModelDescriptor> WhisperModelCatalog::multilingualModels()
{
    // Hashes as listed in whisper.cpp 1.9.1's models/README.md; sizes are the exact byte
    // counts of the published files. English-only (".en") models are left out: dictation
    // may be in any of the languages the settings offer.
    return {
        {QStringLiteral("tiny"), QStringLiteral("ggml-tiny.bin"), 77691713,
         QByteArrayLiteral("bd577a113a864445d4c299885e0cb97d4ba92b5f")},
        {QStringLiteral("base"), QStringLiteral("ggml-base.bin"), 147951465,
         QByteArrayLiteral("465707469ff3a37a2b9b8d8f89f2f99de7299dac")},
        {QStringLiteral("small"), QStringLiteral("ggml-small.bin"), 487601967,
         QByteArrayLiteral("55356645c2b361a969dfd0ef2c5a50d530afd8d5")},
        {QStringLiteral("medium"), QStringLiteral("ggml-medium.bin"), 1533763059,
         QByteArrayLiteral("fd9727b6e1217c2f614f9b698455c4ffd82463b4")},
    };
}

std::optional<SpeechModelDescriptor> WhisperModelCatalog::model(const QString &name)
{
    for (const SpeechModelDescriptor &descriptor : multilingualModels()) {
        if (descriptor.name == name)
            return descriptor;
    }
    return std::nullopt;
}

double WhisperModelCatalog::Cost::dictationMsAt(int threads) const
{
    constexpr int Measured[] = {1, 2, 4, 8};
    size_t index = 0;
    while (index + 1 < std::size(Measured) && Measured[index + 1] <= threads)
        ++index;
    return dictationMs[index];
}

QList<WhisperModelCatalog::Cost> WhisperModelCatalog::measuredCosts()
{
    // Measured with bench_whispermodelchoice on an 8-core AMD EPYC, with ggml's AVX2 code
    // (bench option --cpu-code: the level most desktop processors run; this one's AVX-512 code
    // is some 25 % quicker): models of each released shape with generated weights, a 5 s
    // recording with the language left to detection (one encoder pass: a fixed language costs
    // the same within the noise), 20 sampled tokens; the median of 3 runs after a warm-up, the
    // bench given CPU priority over the rest of the machine. Resident memory is what loading
    // the model and one transcription added to the process. More threads than 8 count as 8.
    constexpr qint64 MiB = qint64(1) << 20;
    return {
        {QStringLiteral("tiny"), 148 * MiB, {1079, 625, 358, 274}},
        {QStringLiteral("base"), 221 * MiB, {2873, 1261, 832, 537}},
        {QStringLiteral("small"), 629 * MiB, {10185, 5633, 2854, 1555}},
        {QStringLiteral("medium"), 1763 * MiB, {38637, 18109, 7965, 4862}},
    };
}

SpeechModelDescriptor WhisperModelCatalog::recommendedModel(int physicalCores, qint64 memoryBytes,
                                                            const QList<Cost> &costs)
{
    const int threads = WhisperSpeechEngine::threadCountFor(physicalCores);
    std::optional<SpeechModelDescriptor> chosen;
    for (const SpeechModelDescriptor &descriptor : multilingualModels()) {
        for (const Cost &cost : costs) {
            if (cost.name == descriptor.name && cost.dictationMsAt(threads) <= DictationBudgetMs
                && cost.residentBytes * 4 <= memoryBytes)
                chosen = descriptor; // the catalog lists larger models later
        }
    }
    return chosen.value_or(*model(QStringLiteral("tiny")));
}

SpeechModelDescriptor WhisperModelCatalog::recommendedForThisMachine()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const qint64 memory = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
    return recommendedModel(PhysicalCores::ofThisProcess(), memory);
}

} // namespace quillora
