#include "platform/linux/media/MediaCodecs.h"

#include "platform/linux/media/codecs/AacM4aWriter.h"
#include "platform/linux/media/codecs/FfmpegMediaDurationReader.h"
#include "platform/linux/media/codecs/SpeechAudioDecoder.h"

namespace {

using namespace quillora;

std::unique_ptr<AudioFileEncoder> makeAacEncoder(int sampleRate, int channelCount, int bitRate)
{
    return std::make_unique<AacM4aWriter>(sampleRate, channelCount, bitRate);
}

double mediaDuration(const QString &path, const MediaDurationReader::CancelCheck &isCancelled)
{
    return FfmpegMediaDurationReader().duration(path, isCancelled);
}

const MediaCodecs codecs{&makeAacEncoder, &SpeechAudioDecoder::decode, &mediaDuration};

} // namespace

// What the program looks up in the module (and finds linked in where the codecs are).
extern "C" __attribute__((visibility("default"))) const quillora::MediaCodecs *quillora_media_codecs_1()
{
    return &codecs;
}
