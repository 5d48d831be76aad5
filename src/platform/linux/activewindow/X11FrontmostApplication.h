#pragma once

#include "platform/FrontmostApplication.h"

typedef struct _XDisplay Display;

namespace quillora {

// Reads the active window (_NET_ACTIVE_WINDOW, or the input focus without a window
// manager), its WM_CLASS and where it lies, on a connection of its own.
class X11FrontmostApplication final : public FrontmostApplication {
public:
    X11FrontmostApplication();
    ~X11FrontmostApplication() override;

    std::optional<RunningApplication> current() override;

private:
    Display *m_display = nullptr;
};

} // namespace quillora
