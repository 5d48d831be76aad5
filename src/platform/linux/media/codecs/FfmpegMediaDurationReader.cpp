/*
 * Answers a file's duration in seconds by opening it with FFmpeg, probing its streams and reading
 * the container's overall duration. The cancel check is polled before each stage and after each
 * failure, and it is also wired in as FFmpeg's interrupt callback, so a cancel during a read comes
 * out as CancelledError rather than as a read error.
 */
#include "platform/linux/media/codecs/FfmpegMediaDurationReader.h"

#include "foundation/Async.h"
#include "platform/linux/media/codecs/FfmpegFileInput.h"
#include "platform/MediaDurationError.h"

#include <limits>

extern "C" {
#include <libavformat/avformat.h>
}

namespace quillora {

namespace {

struct InputCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};

// FFmpeg asks this between its reads; non-zero stops the read in progress.
int interruptRequested(void *opaque)
{
    const auto *isCancelled = static_cast<const MediaDurationReader::CancelCheck *>(opaque);
    return *isCancelled && (*isCancelled)() ? 1 : 0;
}

} // namespace

double FfmpegMediaDurationReader::duration(const QString &filePath, const CancelCheck &isCancelled) const
{
    auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };
    if (cancelled())
        throw CancelledError();

    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        throw MediaDurationError::cannotRead(filePath);
    raw->interrupt_callback.callback = &interruptRequested;
    // The opaque slot is a void pointer, so constness is cast away; interruptRequested only calls
    // the check, and the context is closed before this call returns, so the pointer never outlives
    // the caller's check.
    raw->interrupt_callback.opaque = const_cast<CancelCheck *>(&isCancelled);

    if (FfmpegFileInput::open(&raw, filePath) < 0) {
        // avformat_open_input has freed the context.
        if (cancelled())
            throw CancelledError();
        throw MediaDurationError::cannotRead(filePath);
    }
    std::unique_ptr<AVFormatContext, InputCloser> context(raw);

    // The container's overall duration is settled here from its streams.
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        if (cancelled())
            throw CancelledError();
        throw MediaDurationError::cannotRead(filePath);
    }
    if (cancelled())
        throw CancelledError();
    // The duration is in AV_TIME_BASE units (microseconds): 2500000 gives 2.5 seconds; an unknown
    // or negative duration gives NaN rather than an error.
    if (context->duration == AV_NOPTS_VALUE || context->duration < 0)
        return std::numeric_limits<double>::quiet_NaN();
    return double(context->duration) / double(AV_TIME_BASE);
}

} // namespace quillora
