#pragma once

#include "platform/ModifierKeySource.h"

#include <map>

namespace quillora {

// The monitors a key source has handed out, and the delivery of one flag word to each.
class KeyMonitors final {
public:
    using Token = ModifierKeySource::Token;
    using Handler = ModifierKeySource::Handler;

    Token add(Handler handler);
    // True when the token was one of these.
    bool remove(Token token);
    bool isEmpty() const { return m_handlers.empty(); }
    // Each monitor in turn; a handler may add or remove monitors meanwhile.
    void dispatch(quint64 flags, KeyTarget target);

private:
    std::map<Token, Handler> m_handlers;
    Token m_nextToken = 1;
};

} // namespace quillora
