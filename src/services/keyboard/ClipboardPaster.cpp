#include "services/keyboard/ClipboardPaster.h"

#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/SystemBackends.h"
#include "services/keyboard/PasteboardClipboardPaster.h"

namespace quillora {

std::unique_ptr<ClipboardPaster> ClipboardPaster::createSystemPaster()
{
    return std::make_unique<PasteboardClipboardPaster>(
        SystemBackends::clipboard(), SystemBackends::keySynthesizer(), PasteboardClipboardPaster::Sleep(),
        SystemBackends::primarySelection());
}

} // namespace quillora
