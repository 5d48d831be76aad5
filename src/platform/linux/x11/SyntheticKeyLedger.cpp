#include "platform/linux/x11/SyntheticKeyLedger.h"

namespace quillora {

namespace {
// Our own events come back within milliseconds; an entry this old was never delivered
// and must not swallow a key the user presses later.
constexpr qint64 EntryLifetimeMs = 2000;
} // namespace

SyntheticKeyLedger &SyntheticKeyLedger::instance()
{
    static SyntheticKeyLedger ledger;
    return ledger;
}

void SyntheticKeyLedger::expect(unsigned keycode, bool press)
{
    if (!m_clock.isValid())
        m_clock.start();
    m_pending.append({keycode, press, m_clock.elapsed()});
}

bool SyntheticKeyLedger::consume(unsigned keycode, bool press)
{
    if (m_pending.isEmpty())
        return false;
    const qint64 now = m_clock.elapsed();
    // Entries are appended in time order, so the expired ones lead the list.
    qsizetype expired = 0;
    while (expired < m_pending.size() && now - m_pending.at(expired).sentAtMs > EntryLifetimeMs)
        ++expired;
    m_pending.remove(0, expired);

    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        const Entry &entry = m_pending.at(i);
        if (entry.keycode == keycode && entry.press == press) {
            m_pending.removeAt(i);
            return true;
        }
    }
    return false;
}

} // namespace quillora
