#pragma once

#include <QString>

#include <optional>

namespace quillora {

// Checks a ggml Whisper model file completely before whisper.cpp reads it. whisper.cpp
// trusts its input: a short file, a bad dimension or a missing token makes it abort the
// process or read past its buffers. This walks the same structure and says what is wrong.
class WhisperModelValidator final {
public:
    // None when the file is a complete model that whisper.cpp can load; else the reason.
    static std::optional<QString> check(const QString &path);
};

} // namespace quillora
