#include "platform/SystemBackends.h"

#include "platform/linux/session/DesktopFacts.h"
#include "platform/linux/session/WaylandModifierKeySource.h"
#include "platform/linux/x11/X11ModifierKeySource.h"

namespace quillora {

// The session decides, not the display the windows use: under Wayland they run on XWayland,
// whose X server sees only the keys typed into X11 windows.
std::unique_ptr<ModifierKeySource> SystemBackends::modifierKeySource(std::function<void(const QString &)> warning)
{
    if (DesktopFacts::isWaylandSession(QProcessEnvironment::systemEnvironment()))
        return std::make_unique<WaylandModifierKeySource>(std::move(warning));
    return std::make_unique<X11ModifierKeySource>(std::move(warning));
}

} // namespace quillora
