#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace quillora {

// Tells how long a media file plays. Implementations keep no state: one reader may serve
// several threads at once. Each call blocks its thread while it reads the file.
class MediaDurationReader {
public:
    // Asked from the reading thread while a call runs: true ends the call early.
    using CancelCheck = std::function<bool()>;

    virtual ~MediaDurationReader() = default;

    // The duration of the file at `filePath` in seconds, unrounded; NaN when the file states
    // no definite duration. Throws MediaDurationError when the file cannot be read as media,
    // CancelledError when `isCancelled` answered true.
    virtual double duration(const QString &filePath, const CancelCheck &isCancelled = {}) const = 0;
};

} // namespace quillora
