#pragma once

#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace quillora {

// The application whose window has the focus, as the desktop reports it.
struct RunningApplication {
    // The name shown for the application (the window class's name on X11).
    QString localizedName;
    // The window class ("xterm", "firefox"), for telling applications apart.
    QString windowClass;
    // The focused top-level window (an X window id; 0 when unknown), so that the focus can be
    // given back to it.
    quint64 windowId = 0;
    // Where that window lies on the desktop; empty when unknown.
    QRect frame;
};

class FrontmostApplication {
public:
    virtual ~FrontmostApplication() = default;
    // None when no window has the focus or the desktop does not say.
    virtual std::optional<RunningApplication> current() = 0;
};

} // namespace quillora
