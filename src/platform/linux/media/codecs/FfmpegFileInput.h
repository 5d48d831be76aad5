#pragma once

#include <QString>

struct AVFormatContext;

namespace quillora {

// Opens a local file for FFmpeg's demuxers, and nothing but local files: the path is
// always taken as a file name ("concat:..." or "http:..." stays a name), and "file" is the
// only protocol the demuxer may use, so a playlist or concat list inside the file cannot
// make it fetch a URL. Safe on any thread.
class FfmpegFileInput final {
public:
    // avformat_open_input of `path` into `*context`, which may be null or a context
    // prepared by the caller (an interrupt callback). Returns FFmpeg's status; on failure
    // `*context` has been freed and is null.
    static int open(AVFormatContext **context, const QString &path);
};

} // namespace quillora
