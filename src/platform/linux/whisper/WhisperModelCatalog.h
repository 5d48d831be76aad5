#pragma once

#include "platform/ModelStore.h"

#include <QList>

#include <array>
#include <optional>

namespace quillora {

// The multilingual ggml Whisper models this engine may fetch, with the size and SHA-1 that
// whisper.cpp's models/README.md publishes for each, and which one suits a machine.
class WhisperModelCatalog final {
public:
    static QList<SpeechModelDescriptor> multilingualModels();
    static std::optional<SpeechModelDescriptor> model(const QString &name);

    // What a model costs to run: resident memory with the model loaded, and the compute of
    // a 5 s dictation at 1, 2, 4 and 8 threads.
    struct Cost {
        QString name;
        qint64 residentBytes = 0;
        std::array<double, 4> dictationMs {};

        // At `threads` threads: the figure for the largest measured count not above it.
        double dictationMsAt(int threads) const;
    };
    static QList<Cost> measuredCosts();

    // Longest compute a dictation may wait for after the key is released.
    static constexpr double DictationBudgetMs = 2000;

    // The largest model whose dictation stays within the budget on the threads the engine
    // runs on `physicalCores` cores (WhisperSpeechEngine::threadCountFor) and fits in
    // `memoryBytes` (its resident memory at most a quarter of it); "tiny" when none does.
    static SpeechModelDescriptor recommendedModel(int physicalCores, qint64 memoryBytes,
                                                  const QList<Cost> &costs = measuredCosts());
    static SpeechModelDescriptor recommendedForThisMachine();
};

} // namespace quillora
