#pragma once

#include "foundation/QuilloraError.h"

namespace quillora {

// An error of the on-device speech engine: model download and storage, model loading,
// audio decoding and inference. Its description is shown to the user as it stands.
class SpeechEngineError final : public QuilloraError {
public:
    enum class Kind {
        ModelUnavailable, // not on disk and downloading is not allowed
        DownloadFailed,   // network or server failure, or the transfer stopped early
        ModelCorrupt,     // the download's size or hash is wrong
        InvalidModel,     // the file is not a model this engine can load
        LoadFailed,       // the engine could not load a valid-looking model
        AudioUnreadable,  // the recording could not be decoded
        InferenceFailed,
    };

    SpeechEngineError(Kind kind, QString description) : QuilloraError(std::move(description)), m_kind(kind) {}

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace quillora
