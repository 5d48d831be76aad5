#include "services/keyboard/ClipboardPaster.h"

#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/SystemBackends.h"
#include "services/keyboard/PasteboardClipboardPaster.h"
#include "services/logging/Logger.h"

namespace quillora {

std::unique_ptr<ClipboardPaster> ClipboardPaster::createSystemPaster()
{
    SystemBackends::PasteBackends backends = SystemBackends::pasteBackends();
    if (!backends.description.isEmpty())
        Logger::shared().keyboardLogger.info(QStringLiteral("⌨️ Typing: ") + backends.description);
    auto paster = std::make_unique<PasteboardClipboardPaster>(std::move(backends.clipboard), std::move(backends.keys),
                                                              PasteboardClipboardPaster::Sleep(),
                                                              std::move(backends.primarySelection));
    paster->m_route = backends.description;
    return paster;
}

} // namespace quillora
