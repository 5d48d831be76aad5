/*
 * Installs one in-memory sink as the shared logger's sink, on the first call only.
 */
#include "MemoryLogSink.h"

#include "services/logging/Logger.h"

namespace quillora::test {

MemoryLogSink &sharedLogSink()
{
    static MemoryLogSink *sink = [] {
        auto owned = std::make_unique<MemoryLogSink>();
        // The logger takes the owning pointer, and the raw one keeps the sink reachable for tests.
        MemoryLogSink *raw = owned.get();
        Logger::installShared(std::move(owned));
        return raw;
    }();
    return *sink;
}

} // namespace quillora::test
