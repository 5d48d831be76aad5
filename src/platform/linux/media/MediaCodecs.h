#pragma once

#include "platform/MediaDurationReader.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace quillora {

// Writes interleaved float samples into one audio file, encoding as they arrive.
class AudioFileEncoder {
public:
    virtual ~AudioFileEncoder() = default;
    // Creates the file and writes its header; once. Throws a QuilloraError when the file
    // cannot be set up.
    virtual void open(const QString &filePath) = 0;
    virtual bool isOpen() const = 0;
    // Whether the encoder was set up for these settings.
    virtual bool encodes(int sampleRate, int channelCount, int bitRate) const = 0;
    // `frameCount` frames into the open file; false on an encoding or write error
    // (errorString() says which), after which the encoder takes nothing more.
    virtual bool write(const float *samples, qsizetype frameCount) = 0;
    // Encodes what is buffered, flushes the encoder and completes the file. False on error.
    virtual bool finish() = 0;
    virtual bool isFinished() const = 0;
    virtual QString errorString() const = 0;
    // Whether the last failure was a full file system (or an exhausted disk quota).
    virtual bool diskFull() const = 0;
    // Frames handed to the encoder so far.
    virtual qint64 framesWritten() const = 0;
};

// What the program does with FFmpeg. FFmpeg and the libraries it links make up a large part
// of what a start loads, and nothing needs them before the first take is made ready, so
// they live in a module of their own, loaded on a worker thread while the program starts.
struct MediaCodecs {
    // An AAC encoder for .m4a files, set up ahead of its file. Throws a QuilloraError when
    // the encoder cannot be set up.
    std::unique_ptr<AudioFileEncoder> (*makeAacEncoder)(int sampleRate, int channelCount, int bitRate) = nullptr;
    // The first audio stream of a recording as mono 16 kHz samples. Throws SpeechEngineError.
    std::vector<float> (*decodeSpeech)(const QString &path) = nullptr;
    // As MediaDurationReader::duration.
    double (*mediaDuration)(const QString &path, const MediaDurationReader::CancelCheck &isCancelled) = nullptr;

    // The codecs linked into this program, else those of the module installed beside it,
    // loaded by the first call (from any thread). Throws a QuilloraError when the module
    // cannot be loaded.
    static const MediaCodecs &get();
    // Whether get() answers without loading (the codecs are linked in, or the load ended,
    // well or not).
    static bool isLoaded();
    // Loads the module on a worker thread, then runs `then` on the main thread.
    static void loadInBackground(std::function<void()> then);
    // The codecs of the module at `path`. Throws a QuilloraError when it cannot be loaded.
    static const MediaCodecs &load(const QString &path);
};

} // namespace quillora
