#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

namespace quillora::test {

// Writes loadable ggml Whisper models with random weights, in the legacy format
// whisper.cpp reads: magic, eleven hyper-parameters, the mel filter bank, the vocabulary,
// then every tensor (dims, name length, type, extents, name, data). Random weights decode
// to nonsense text, which is all a test of loading and the pipeline needs.
class WhisperTestModel final {
public:
    struct Dimensions {
        int vocab = 51865; // 51865 and up: multilingual (language detection on)
        int audioContext = 1500;
        int textContext = 448;
        int state = 64;
        int heads = 1;
        int layers = 1;
        // The decoder's layers when not `layers` (the turbo and distilled models have fewer).
        std::optional<int> textLayers;
        int mels = 80;
        int ftype = 1; // F16 matrices, as the released models
        quint32 seed = 1;
        // When set, the decoder's last layer norm gives a constant and the token embedding
        // is arranged so that, for any audio, the language detected is `scriptedLanguage`
        // (an index into whisper.cpp's language list: 0 "en", 1 "zh", 2 "de", ...) and the
        // text is this one ordinary token (" w<id>") followed by the end of text. Decoding
        // is then quick and its result known. Unset: everything random (garbage text,
        // often with every temperature fallback).
        std::optional<int> scriptedTextToken = 1000;
        int scriptedLanguage = 2;
        // False: the scripted text never ends; every 30 s window is decoded to its token
        // limit and through every temperature fallback (seconds of work, for cancelling).
        bool scriptedTextEnds = true;
    };

    // Quick to write and to run: 8 MB.
    static Dimensions smallDimensions() { return {}; }
    // The real "tiny" model's shape (78 MB).
    static Dimensions tinyDimensions()
    {
        Dimensions dimensions;
        dimensions.state = 384;
        dimensions.heads = 6;
        dimensions.layers = 4;
        return dimensions;
    }

    static bool write(QIODevice &out, const Dimensions &dimensions);
    static bool write(const QString &path, const Dimensions &dimensions);
    static QByteArray build(const Dimensions &dimensions);

    // Byte offsets into a model of these dimensions, for tests that damage one part.
    static qint64 filterBankOffset() { return 4 + 11 * 4; }
    static qint64 vocabularyOffset(const Dimensions &dimensions);
    static qint64 tensorsOffset(const Dimensions &dimensions);

    // The text a scripted model transcribes (before trimming), and its language code.
    static QString scriptedText(const Dimensions &dimensions);
    static QString scriptedLanguageCode(const Dimensions &dimensions);

    // The number of ordinary tokens written; id 220 is the lone space.
    static constexpr int TokenCount = 50256;
    static constexpr int SpaceTokenId = 220;
};

} // namespace quillora::test
