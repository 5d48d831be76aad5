#include "platform/linux/media/codecs/AacM4aWriter.h"

#include "foundation/QuilloraError.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {

namespace {

QString ffmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QuilloraError setupError(const QString &what, int code)
{
    return QuilloraError(what + QStringLiteral(": ") + ffmpegError(code));
}

// The .m4a flavour of MP4.
constexpr char Muxer[] = "ipod";

} // namespace

struct AacM4aWriter::State {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr; // the frame being filled
    AVPacket *packet = nullptr;
    int channelCount = 1;
    int bitRate = 0;
    int frameSize = 1024;
    qint64 nextPts = 0;
    qint64 framesWritten = 0;
    bool headerWritten = false;
    bool finished = false;
    bool failed = false;
    QString error;
    int errorCode = 0;

    ~State()
    {
        if (format) {
            if (headerWritten && !finished)
                av_write_trailer(format);
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    // Gives up the file being set up; the writer takes nothing more.
    void abandonFile()
    {
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
            stream = nullptr;
        }
        failed = true;
    }

    bool fail(const QString &what, int code)
    {
        failed = true;
        error = what + QStringLiteral(": ") + ffmpegError(code);
        errorCode = code;
        return false;
    }

    // Moves every packet the encoder has ready into the file.
    bool drainPackets()
    {
        for (;;) {
            const int received = avcodec_receive_packet(codec, packet);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                return fail(QStringLiteral("AAC encoding failed"), received);
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_interleaved_write_frame(format, packet);
            if (written < 0)
                return fail(QStringLiteral("Writing the audio file failed"), written);
        }
    }

    bool sendFrame(AVFrame *toSend)
    {
        if (toSend) {
            toSend->pts = nextPts;
            nextPts += toSend->nb_samples;
        }
        const int sent = avcodec_send_frame(codec, toSend);
        if (sent < 0)
            return fail(QStringLiteral("AAC encoding failed"), sent);
        return drainPackets();
    }

    bool newFrame()
    {
        av_frame_unref(frame);
        frame->format = codec->sample_fmt;
        frame->sample_rate = codec->sample_rate;
        frame->nb_samples = frameSize;
        const int copied = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
        if (copied < 0)
            return fail(QStringLiteral("AAC encoding failed"), copied);
        const int allocated = av_frame_get_buffer(frame, 0);
        if (allocated < 0)
            return fail(QStringLiteral("AAC encoding failed"), allocated);
        frame->nb_samples = 0; // counts the samples filled in so far
        return true;
    }
};

AacM4aWriter::AacM4aWriter(int sampleRate, int channelCount, int bitRate) : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    s.channelCount = channelCount;
    s.bitRate = bitRate;

    // The encoder reports its statistics at the info level on every close; keep FFmpeg to
    // warnings and errors unless someone already chose a level.
    if (av_log_get_level() == AV_LOG_INFO)
        av_log_set_level(AV_LOG_WARNING);

    const AVCodec *encoder = avcodec_find_encoder_by_name("aac");
    if (!encoder)
        throw setupError(QStringLiteral("The AAC encoder is not available"), AVERROR_ENCODER_NOT_FOUND);
    const AVOutputFormat *muxer = av_guess_format(Muxer, nullptr, nullptr);
    if (!muxer)
        throw setupError(QStringLiteral("Could not set up the audio file"), AVERROR_MUXER_NOT_FOUND);

    s.codec = avcodec_alloc_context3(encoder);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.codec || !s.frame || !s.packet)
        throw setupError(QStringLiteral("Could not set up the AAC encoder"), AVERROR(ENOMEM));
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP; // the native encoder's only input format
    s.codec->sample_rate = sampleRate;
    av_channel_layout_default(&s.codec->ch_layout, channelCount);
    s.codec->bit_rate = bitRate;
    s.codec->time_base = AVRational{1, sampleRate};
    if (muxer->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int result = avcodec_open2(s.codec, encoder, nullptr);
    if (result < 0)
        throw setupError(QStringLiteral("Could not set up the AAC encoder"), result);
    s.frameSize = s.codec->frame_size > 0 ? s.codec->frame_size : 1024;
    if (!s.newFrame())
        throw QuilloraError(s.error);
}

AacM4aWriter::AacM4aWriter(const QString &filePath, int sampleRate, int channelCount, int bitRate)
    : AacM4aWriter(sampleRate, channelCount, bitRate)
{
    open(filePath);
}

void AacM4aWriter::open(const QString &filePath)
{
    State &s = *m_state;
    if (s.format || s.failed || s.finished)
        throw QuilloraError(QStringLiteral("Could not set up the audio file: the writer has been used"));
    auto abandon = [&s](const QString &what, int code) {
        s.abandonFile();
        return setupError(what, code);
    };
    // The "file:" prefix keeps FFmpeg from reading a protocol into a path with a colon.
    const QByteArray url = QByteArrayLiteral("file:") + filePath.toUtf8();
    int result = avformat_alloc_output_context2(&s.format, nullptr, Muxer, url.constData());
    if (result < 0 || !s.format)
        throw abandon(QStringLiteral("Could not set up the audio file"), result);
    s.stream = avformat_new_stream(s.format, nullptr);
    if (!s.stream)
        throw abandon(QStringLiteral("Could not set up the audio file"), AVERROR(ENOMEM));
    s.stream->time_base = s.codec->time_base;
    result = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    if (result < 0)
        throw abandon(QStringLiteral("Could not set up the audio file"), result);

    // A recording is the user's voice: the file is readable by the user alone whatever the
    // umask, and FFmpeg (which creates files 0666 less the umask) then opens it as it is.
    // A file already at the path is narrowed the same way; a link there is not followed.
    const int fd = ::open(QFile::encodeName(filePath).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw abandon(QStringLiteral("Could not create the audio file"), AVERROR(errno));
    const int narrowed = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? 0 : AVERROR(errno);
    ::close(fd);
    if (narrowed < 0)
        throw abandon(QStringLiteral("Could not create the audio file"), narrowed);
    result = avio_open(&s.format->pb, url.constData(), AVIO_FLAG_WRITE);
    if (result < 0)
        throw abandon(QStringLiteral("Could not create the audio file"), result);
    // Each packet goes to the file as it is made (one small write every 64 ms at 16 kHz):
    // a full disk then shows during the take, not 32 KiB of buffer (about 8 s) later.
    s.format->flush_packets = 1;
    // From here on a failure also takes away the file it leaves.
    result = avformat_write_header(s.format, nullptr);
    if (result < 0) {
        const QuilloraError error = abandon(QStringLiteral("Could not write the audio file"), result);
        QFile::remove(filePath);
        throw error;
    }
    s.headerWritten = true;
}

bool AacM4aWriter::isOpen() const
{
    return m_state->headerWritten;
}

bool AacM4aWriter::encodes(int sampleRate, int channelCount, int bitRate) const
{
    return m_state->codec->sample_rate == sampleRate && m_state->channelCount == channelCount
           && m_state->bitRate == bitRate;
}

AacM4aWriter::~AacM4aWriter() = default;

bool AacM4aWriter::write(const float *samples, qsizetype frameCount)
{
    State &s = *m_state;
    if (s.failed || s.finished || !s.headerWritten)
        return false;
    while (frameCount > 0) {
        const int room = s.frameSize - s.frame->nb_samples;
        const int take = int(std::min<qsizetype>(room, frameCount));
        // The encoder takes planar samples: one plane per channel.
        for (int channel = 0; channel < s.channelCount; ++channel) {
            float *plane = reinterpret_cast<float *>(s.frame->extended_data[channel]) + s.frame->nb_samples;
            for (int i = 0; i < take; ++i)
                plane[i] = samples[qsizetype(i) * s.channelCount + channel];
        }
        s.frame->nb_samples += take;
        samples += qsizetype(take) * s.channelCount;
        frameCount -= take;
        s.framesWritten += take;
        if (s.frame->nb_samples == s.frameSize) {
            if (!s.sendFrame(s.frame) || !s.newFrame())
                return false;
        }
    }
    return true;
}

bool AacM4aWriter::finish()
{
    State &s = *m_state;
    if (s.finished)
        return !s.failed;
    s.finished = true;
    if (s.failed)
        return false;
    if (!s.headerWritten)
        return s.fail(QStringLiteral("Finishing the audio file failed"), AVERROR(EINVAL));
    if (s.frame->nb_samples > 0) {
        // The native encoder takes a short last frame (the file then ends at the true
        // length); an encoder that wants whole frames gets it padded with silence.
        if (!(s.codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
            for (int channel = 0; channel < s.channelCount; ++channel)
                std::fill_n(reinterpret_cast<float *>(s.frame->extended_data[channel]) + s.frame->nb_samples,
                            s.frameSize - s.frame->nb_samples, 0.0f);
            s.frame->nb_samples = s.frameSize;
        }
        if (!s.sendFrame(s.frame))
            return false;
    }
    if (!s.sendFrame(nullptr))
        return false;
    const int trailer = av_write_trailer(s.format);
    if (trailer < 0)
        return s.fail(QStringLiteral("Finishing the audio file failed"), trailer);
    const int closed = avio_closep(&s.format->pb);
    if (closed < 0)
        return s.fail(QStringLiteral("Closing the audio file failed"), closed);
    return true;
}

bool AacM4aWriter::isFinished() const
{
    return m_state->finished;
}

QString AacM4aWriter::errorString() const
{
    return m_state->error;
}

bool AacM4aWriter::diskFull() const
{
    return m_state->errorCode == AVERROR(ENOSPC) || m_state->errorCode == AVERROR(EDQUOT);
}

qint64 AacM4aWriter::framesWritten() const
{
    return m_state->framesWritten;
}

} // namespace quillora
