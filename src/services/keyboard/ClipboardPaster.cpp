#include "services/keyboard/ClipboardPaster.h"

#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/SystemBackends.h"
#include "services/keyboard/PasteboardClipboardPaster.h"
#include "services/logging/Logger.h"

namespace quillora {

std::unique_ptr<ClipboardPaster> ClipboardPaster::createSystemPaster()
{
    // The route as it stands once the backends exist; the desktop's answers come later, and a
    // change (keys allowed, turned down) is worth the user's notice.
    auto route = std::make_shared<std::function<QString()>>();
    const auto logRoute = [route](bool change) {
        const QString description = *route ? (*route)() : QString();
        if (description.isEmpty())
            return;
        const LogHandle &log = Logger::shared().keyboardLogger;
        if (change)
            log.notice(QStringLiteral("⌨️ Typing: ") + description);
        else
            log.info(QStringLiteral("⌨️ Typing: ") + description);
    };
    SystemBackends::PasteBackends backends = SystemBackends::pasteBackends([logRoute] { logRoute(true); });
    *route = backends.description;
    logRoute(false);
    auto paster = std::make_unique<PasteboardClipboardPaster>(std::move(backends.clipboard), std::move(backends.keys),
                                                              PasteboardClipboardPaster::Sleep(),
                                                              std::move(backends.primarySelection));
    paster->m_route = std::move(backends.description);
    return paster;
}

} // namespace quillora
