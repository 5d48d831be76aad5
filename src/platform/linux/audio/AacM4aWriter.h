#pragma once

#include <QString>

#include <memory>

namespace quillora {

// Encodes interleaved float samples to AAC (FFmpeg's native encoder) in an .m4a file
// (the "ipod" flavour of MP4). Encoding runs as samples arrive, so finishing only
// flushes the encoder's last frames and writes the index: a few milliseconds.
class AacM4aWriter final {
public:
    // The encoder alone, for a file named later by open(): set up ahead of a take, it leaves
    // the start of the take only the file to create. Throws a QuilloraError when the encoder
    // cannot be set up.
    AacM4aWriter(int sampleRate, int channelCount, int bitRate);
    // The encoder and the file at once (open(filePath) included).
    AacM4aWriter(const QString &filePath, int sampleRate, int channelCount, int bitRate);
    // Without finish() the file is closed as it stands (incomplete).
    ~AacM4aWriter();

    AacM4aWriter(const AacM4aWriter &) = delete;
    AacM4aWriter &operator=(const AacM4aWriter &) = delete;

    // Creates the file and writes its header; once. Throws a QuilloraError when the file
    // cannot be set up.
    void open(const QString &filePath);
    bool isOpen() const;
    // Whether the encoder was set up for these settings.
    bool encodes(int sampleRate, int channelCount, int bitRate) const;

    // `frameCount` frames of `channelCount` interleaved samples into the open file; false on
    // an encoding or write error (errorString() says which), after which the writer takes
    // nothing more.
    bool write(const float *samples, qsizetype frameCount);
    // Encodes what is buffered, flushes the encoder and writes the index. False on error.
    bool finish();

    bool isFinished() const;
    QString errorString() const;
    // Frames handed to the encoder so far.
    qint64 framesWritten() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quillora
