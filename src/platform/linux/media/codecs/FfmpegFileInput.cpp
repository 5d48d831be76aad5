/*
 * Opens a path for FFmpeg demuxing through a per-call options dictionary that restricts protocols
 * to "file", and hands back FFmpeg's status unchanged.
 */
#include "platform/linux/media/codecs/FfmpegFileInput.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace quillora {

int FfmpegFileInput::open(AVFormatContext **context, const QString &path)
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const QByteArray url = "file:" + QFile::encodeName(path);
    const int status = avformat_open_input(context, url.constData(), nullptr, &options);
    // avformat_open_input takes the options it recognises; whatever remains is freed here, on
    // success and failure alike.
    av_dict_free(&options);
    return status;
}

} // namespace quillora
