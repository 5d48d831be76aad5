#pragma once

#include "platform/ModifierKeySource.h"

#include <map>
#include <vector>

namespace quillora::test {

// A key source driven by the test: trust is a flag, flag words are sent by hand.
class FakeModifierKeySource final : public ModifierKeySource {
public:
    bool trusted = true;
    // How the fake says it watches keys.
    QString method = QStringLiteral("test keys");
    // When false, addMonitor returns nothing, like a platform that refuses the monitor.
    bool grantsMonitors = true;

    int trustChecks = 0;
    int promptedTrustChecks = 0;
    int monitorsAdded = 0;
    int monitorsRemoved = 0;

    bool isTrusted() override
    {
        ++trustChecks;
        return trusted;
    }

    bool isTrustedWithPrompt() override
    {
        ++promptedTrustChecks;
        return trusted;
    }

    QString watchingMethod() override { return method; }

    std::optional<Token> addMonitor(Handler handler) override
    {
        if (!grantsMonitors)
            return std::nullopt;
        ++monitorsAdded;
        const Token token = m_nextToken++;
        m_handlers.emplace(token, std::move(handler));
        return token;
    }

    void removeMonitor(Token token) override
    {
        if (m_handlers.erase(token))
            ++monitorsRemoved;
    }

    int installedMonitors() const { return int(m_handlers.size()); }

    // Delivers one flags-changed event to every installed monitor.
    void send(quint64 flags, KeyTarget target = KeyTarget::OtherApplication)
    {
        std::vector<Handler> handlers;
        for (const auto &[token, handler] : m_handlers)
            handlers.push_back(handler);
        for (const Handler &handler : handlers)
            handler(flags, target);
    }

private:
    std::map<Token, Handler> m_handlers;
    Token m_nextToken = 1;
};

} // namespace quillora::test
