/*
 * Hands out tokens counting up from 1 and delivers each flag word to the monitors in token order.
 */
#include "platform/linux/keys/KeyMonitors.h"

#include <vector>

namespace quillora {

KeyMonitors::Token KeyMonitors::add(Handler handler)
{
    const Token token = m_nextToken++;
    m_handlers.emplace(token, std::move(handler));
    return token;
}

bool KeyMonitors::remove(Token token)
{
    return m_handlers.erase(token) > 0;
}

void KeyMonitors::dispatch(quint64 flags, KeyTarget target)
{
    // Snapshot first: monitors added meanwhile wait for the next word; ones removed before their
    // turn are skipped.
    std::vector<Token> tokens;
    for (const auto &[token, handler] : m_handlers)
        tokens.push_back(token);
    for (Token token : tokens) {
        auto it = m_handlers.find(token);
        if (it != m_handlers.end()) {
            const Handler handler = it->second; // the handler may remove itself
            handler(flags, target);
        }
    }
}

} // namespace quillora
