#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace quillora {

// Tells when the computer has resumed from sleep. Main thread only.
class SystemWakeSource {
public:
    using Handler = std::function<void()>;

    virtual ~SystemWakeSource() = default;

    // Calls `onWake` on the main thread after every resume from now on. Returns false, with
    // `reason` saying why, when this system cannot report resumes; `onWake` is then never called.
    virtual bool startWatching(Handler onWake, QString &reason) = 0;
};

} // namespace quillora
