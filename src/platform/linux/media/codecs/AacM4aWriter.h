#pragma once

#include "platform/linux/media/MediaCodecs.h"

#include <QString>

#include <memory>

namespace quillora {

// Encodes interleaved float samples to AAC (FFmpeg's native encoder) in an .m4a file
// (the "ipod" flavour of MP4). Encoding runs as samples arrive, so finishing only
// flushes the encoder's last frames and writes the index: a few milliseconds.
class AacM4aWriter final : public AudioFileEncoder {
public:
    // The encoder alone, for a file named later by open(): set up ahead of a take, it leaves
    // the start of the take only the file to create. Throws a QuilloraError when the encoder
    // cannot be set up.
    AacM4aWriter(int sampleRate, int channelCount, int bitRate);
    // The encoder and the file at once (open(filePath) included).
    AacM4aWriter(const QString &filePath, int sampleRate, int channelCount, int bitRate);
    // Without finish() the file is closed as it stands (incomplete).
    ~AacM4aWriter() override;

    AacM4aWriter(const AacM4aWriter &) = delete;
    AacM4aWriter &operator=(const AacM4aWriter &) = delete;

    void open(const QString &filePath) override;
    bool isOpen() const override;
    bool encodes(int sampleRate, int channelCount, int bitRate) const override;
    bool write(const float *samples, qsizetype frameCount) override;
    // Encodes what is buffered, flushes the encoder and writes the index.
    bool finish() override;
    bool isFinished() const override;
    QString errorString() const override;
    bool diskFull() const override;
    qint64 framesWritten() const override;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quillora
