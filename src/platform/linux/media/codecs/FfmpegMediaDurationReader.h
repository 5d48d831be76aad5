#pragma once

#include "platform/MediaDurationReader.h"

namespace quillora {

// Reads the duration from the container's header with FFmpeg's demuxers (the m4a
// recordings: the "mov" demuxer). Only local files are opened: the path never selects
// another FFmpeg protocol.
class FfmpegMediaDurationReader final : public MediaDurationReader {
public:
    double duration(const QString &filePath, const CancelCheck &isCancelled = {}) const override;
};

} // namespace quillora
