/*
 * Feeds paste watching to both XWayland selections: a fetch from either counts as the paste's, and
 * handedOver() holds only once both have been asked for their types.
 */
#include "platform/linux/wayland/EitherSelectionFetch.h"

namespace quillora {

EitherSelectionFetch::EitherSelectionFetch(std::unique_ptr<QtPasteboard> primary, QtPasteboard &clipboard)
    : m_primary(std::move(primary)), m_clipboard(clipboard)
{
}

void EitherSelectionFetch::watchForPaste()
{
    m_primary->watchForPaste();
    m_clipboard.watchForPaste();
}

bool EitherSelectionFetch::pasteFetched()
{
    return m_primary->pasteFetched() || m_clipboard.pasteFetched();
}

bool EitherSelectionFetch::handedOver()
{
    return m_primary->typesAsked() && m_clipboard.typesAsked();
}

} // namespace quillora
