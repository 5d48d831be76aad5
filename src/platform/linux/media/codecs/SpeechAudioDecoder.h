#pragma once

#include <QString>

#include <vector>

namespace quillora {

// Decodes an audio file (the recorder's AAC in m4a, or anything FFmpeg reads) to the
// 16 kHz mono float samples Whisper takes. Only the local file named is read.
// Safe on any thread.
class SpeechAudioDecoder final {
public:
    static constexpr int SampleRate = 16000;

    // The samples of the first audio stream, trimmed to the stream's duration (the encoder
    // pads the last frame). Throws SpeechEngineError (AudioUnreadable).
    static std::vector<float> decode(const QString &path);
};

} // namespace quillora
