#include "platform/linux/whisper/WhisperModelCatalog.h"

#include <QThread>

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

SpeechModelDescriptor WhisperModelCatalog::recommendedModel(int logicalCores, qint64 memoryBytes)
{
    constexpr qint64 GiB = qint64(1) << 30;
    // Inference runs on the CPU and a dictation waits for it: "small" (about 0.9 GB in use)
    // needs a machine with many cores to answer within a second or two, "base" is quick on
    // four, "tiny" is the fallback for small machines. "medium" is too slow on a CPU.
    if (logicalCores >= 8 && memoryBytes >= 8 * GiB)
        return *model(QStringLiteral("small"));
    if (logicalCores >= 4 && memoryBytes >= 4 * GiB)
        return *model(QStringLiteral("base"));
    return *model(QStringLiteral("tiny"));
}

SpeechModelDescriptor WhisperModelCatalog::recommendedForThisMachine()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const qint64 memory = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : 0;
    return recommendedModel(QThread::idealThreadCount(), memory);
}

} // namespace quillora
