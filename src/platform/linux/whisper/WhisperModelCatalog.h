#pragma once

#include "platform/ModelStore.h"

#include <QList>

#include <optional>

namespace quillora {

// The multilingual ggml Whisper models this engine may fetch, with the size and SHA-1 that
// whisper.cpp's models/README.md publishes for each, and which one suits a machine.
class WhisperModelCatalog final {
public:
    static QList<SpeechModelDescriptor> multilingualModels();
    static std::optional<SpeechModelDescriptor> model(const QString &name);

    // The largest model that still transcribes a dictation quickly on such a machine.
    static SpeechModelDescriptor recommendedModel(int logicalCores, qint64 memoryBytes);
    static SpeechModelDescriptor recommendedForThisMachine();
};

} // namespace quillora
