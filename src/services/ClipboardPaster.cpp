/*
 * Builds the system clipboard paster by handing a Qt pasteboard, an X11 key synthesizer and a
 * primary-selection pasteboard to PasteboardClipboardPaster.
 */
#include "services/ClipboardPaster.h"

#include "platform/linux/clipboard/QtPasteboard.h"
#include "platform/linux/x11/X11KeySynthesizer.h"
#include "services/PasteboardClipboardPaster.h"

namespace quillora {

std::unique_ptr<ClipboardPaster> ClipboardPaster::createSystemPaster()
{
    // The first QtPasteboard is default-constructed; the last is built for the primary selection,
    // and Sleep is default-constructed.
    return std::make_unique<PasteboardClipboardPaster>(
        std::make_unique<QtPasteboard>(), std::make_unique<X11KeySynthesizer>(), PasteboardClipboardPaster::Sleep(),
        std::make_unique<QtPasteboard>(QtPasteboard::Selection::Primary));
}

} // namespace quillora
