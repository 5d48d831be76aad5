/*
 * Decodes the best audio stream of a local file into mono float samples at SampleRate, for speech
 * recognition. It opens and probes the file, opens a decoder for that stream, and feeds every
 * packet through it. Each decoded frame goes through one resampler that down-mixes and resamples
 * at once. After the decoder and the resampler are flushed, the output is cut to the stream's
 * stated duration. Each FFmpeg object is held by a unique_ptr with its own freeing function, so
 * each failure, thrown through fail(), releases everything allocated so far.
 */
#include "platform/linux/media/codecs/SpeechAudioDecoder.h"

#include "platform/linux/media/codecs/FfmpegFileInput.h"
#include "platform/SpeechEngineError.h"

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace quillora {

namespace {

[[noreturn]] void fail(const QString &why)
{
    throw SpeechEngineError(SpeechEngineError::Kind::AudioUnreadable,
                            QStringLiteral("Could not read the recording: ") + why);
}

QString ffmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

struct FormatCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct ResamplerFreer {
    void operator()(SwrContext *context) const { swr_free(&context); }
};

} // namespace

std::vector<float> SpeechAudioDecoder::decode(const QString &path)
{
    AVFormatContext *rawFormat = nullptr;
    int status = FfmpegFileInput::open(&rawFormat, path);
    if (status < 0)
        fail(ffmpegError(status));
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    if ((status = avformat_find_stream_info(format.get(), nullptr)) < 0)
        fail(ffmpegError(status));

    const AVCodec *codec = nullptr;
    // Picks the stream FFmpeg ranks best among the audio streams and also returns its decoder in
    // `codec`; a stream without a decoder counts as no audio.
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex < 0 || !codec)
        fail(QStringLiteral("no audio stream"));
    AVStream *stream = format->streams[streamIndex];

    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        fail(QStringLiteral("out of memory"));
    // `status` is assigned in whichever call fails, so the message reports that call's error.
    if ((status = avcodec_parameters_to_context(decoder.get(), stream->codecpar)) < 0
        || (status = avcodec_open2(decoder.get(), codec, nullptr)) < 0)
        fail(ffmpegError(status));
    if (decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0)
        fail(QStringLiteral("no audio format"));

    // Down-mix to mono and resample to 16 kHz float in one step.
    SwrContext *rawResampler = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    status = swr_alloc_set_opts2(&rawResampler, &mono, AV_SAMPLE_FMT_FLT, SampleRate, &decoder->ch_layout,
                                 decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
    std::unique_ptr<SwrContext, ResamplerFreer> resampler(rawResampler);
    if (status < 0 || (status = swr_init(resampler.get())) < 0)
        fail(ffmpegError(status));

    // The stream's own duration, else the container's; none when neither is known.
    double durationSeconds = -1;
    // Used only to size the output: the stream's duration is in its own time base, the container's
    // in AV_TIME_BASE units; -1 means unknown, and then nothing is reserved or trimmed.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        durationSeconds = stream->duration * av_q2d(stream->time_base);
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        durationSeconds = double(format->duration) / AV_TIME_BASE;

    std::vector<float> samples;
    // Reserves room up front so the vector rarely reallocates; at 16 kHz, 2.5 s reserves
    // ceil(40000) + 1024 = 41024 samples.
    if (durationSeconds > 0)
        samples.reserve(size_t(std::ceil(durationSeconds * SampleRate)) + 1024);

    auto appendConverted = [&](const uint8_t **input, int inputCount) {
        // swr_get_out_samples bounds what this input plus the resampler's buffered samples can
        // yield; the vector grows by that bound, the conversion writes in place, and it then
        // shrinks to the count actually produced.
        const int capacity = swr_get_out_samples(resampler.get(), inputCount);
        if (capacity <= 0)
            return;
        const size_t offset = samples.size();
        samples.resize(offset + size_t(capacity));
        uint8_t *output = reinterpret_cast<uint8_t *>(samples.data() + offset);
        const int converted = swr_convert(resampler.get(), &output, capacity, input, inputCount);
        if (converted < 0)
            fail(ffmpegError(converted));
        samples.resize(offset + size_t(converted));
    };

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame)
        fail(QStringLiteral("out of memory"));

    auto drainFrames = [&]() {
        while (true) {
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            if (received < 0)
                fail(ffmpegError(received));
            // extended_data holds one pointer per plane for planar formats, which is how
            // swr_convert reads its input; the frame is unreferenced so the next receive can reuse
            // it.
            appendConverted(const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame.get());
        }
    };

    while ((status = av_read_frame(format.get(), packet.get())) >= 0) {
        if (packet->stream_index == streamIndex) {
            int sent = avcodec_send_packet(decoder.get(), packet.get());
            // A decoder that is full refuses the packet until its frames are read, so they are
            // drained and the same packet is sent once more; a second refusal fails.
            if (sent == AVERROR(EAGAIN)) {
                drainFrames();
                sent = avcodec_send_packet(decoder.get(), packet.get());
            }
            av_packet_unref(packet.get());
            if (sent < 0)
                fail(ffmpegError(sent));
            drainFrames();
        } else {
            // Packets of other streams are dropped, but each is unreferenced so av_read_frame can
            // reuse the packet.
            av_packet_unref(packet.get());
        }
    }
    // The read loop ends on any negative status; only AVERROR_EOF means the whole file was read.
    if (status != AVERROR_EOF)
        fail(ffmpegError(status));
    // A null packet switches the decoder to draining, so the following drain collects its last
    // frames until AVERROR_EOF.
    avcodec_send_packet(decoder.get(), nullptr);
    drainFrames();
    appendConverted(nullptr, 0); // what the resampler still holds

    if (durationSeconds > 0) {
        // Output longer than the stated duration is cut to it, and shorter output is kept as it
        // is; at 16 kHz, 2.5 s keeps at most llround(40000) = 40000 samples.
        const size_t expected = size_t(std::llround(durationSeconds * SampleRate));
        if (samples.size() > expected)
            samples.resize(expected);
    }
    return samples;
}

} // namespace quillora
