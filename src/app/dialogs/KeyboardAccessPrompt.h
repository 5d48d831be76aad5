#pragma once

#include <QString>

namespace quillora {

// What the desktop lacks when keys cannot be watched or typed, and the window that says so.
// It stands where a desktop with per-application grants would ask the user for one.
class KeyboardAccessPrompt final {
public:
    static QString title();
    static QString instructions();
    // Shows the window without waiting for it (one at a time: a second call raises it), with
    // `reason` (why keys cannot be watched, when known) above the instructions, or above
    // `advice` (what the user can do on this desktop) in their place when there is some.
    static void show(const QString &reason = {}, const QString &advice = {});
};

} // namespace quillora
