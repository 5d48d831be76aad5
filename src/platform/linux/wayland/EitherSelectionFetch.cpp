#include "platform/linux/wayland/EitherSelectionFetch.h"

namespace quillora {

EitherSelectionFetch::EitherSelectionFetch(std::unique_ptr<Pasteboard> primary, Pasteboard &clipboard)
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

} // namespace quillora
