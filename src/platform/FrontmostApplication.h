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
    // Where its focused window lies on the desktop, in the desktop's device pixels; empty
    // when the desktop does not say.
    QRect frame = {};
};

class FrontmostApplication {
public:
    virtual ~FrontmostApplication() = default;
    // None when no window has the focus or the desktop does not say.
    virtual std::optional<RunningApplication> current() = 0;
};

} // namespace quillora
