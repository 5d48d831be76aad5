#pragma once

#include <QtGlobal>

#include <optional>

class QWindow;

namespace quillora {

// Keeps a floating window of ours in sight while it shows: on every workspace, and above the
// other windows, a full-screen one that has the focus included, without its taking the focus.
class WindowOverlay {
public:
    virtual ~WindowOverlay() = default;
    // Marks `window` (made, not yet on screen) before each showing. Returns the full-screen
    // window that has the focus, if one has (a native window id): window managers keep such a
    // window above all others except its own transient windows, so `window` must be shown as
    // one of those.
    virtual std::optional<quint64> prepare(QWindow &window) = 0;
};

} // namespace quillora
