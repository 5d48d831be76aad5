#pragma once

#include "Gate.h"

#include "FakeSpeechEngine.h"

#include "platform/SpeechEngineFactory.h"

#include <QList>

#include <functional>
#include <memory>

namespace quillora::test {

// Hands out FakeSpeechEngines (or throws what the test scripts) and records every
// configuration it was asked for.
class FakeSpeechEngineFactory final : public SpeechEngineFactory {
    Q_OBJECT
public:
    QCoro::Task<std::shared_ptr<SpeechEngine>> createEngine(SpeechEngineConfiguration configuration,
                                                            CancellationToken token = {}) override
    {
        const Lifetime::Guard alive = m_lifetime.guard(token);
        configurations.append(configuration);
        tokens.append(alive.token());
        if (const std::shared_ptr<Gate> waitFor = gate) {
            co_await waitFor->future();
            alive.check();
        }
        auto engine = create();
        engines.append(engine);
        co_return std::shared_ptr<SpeechEngine>(engine);
    }

    // Makes the next engine; may throw to fail the creation.
    std::function<std::shared_ptr<FakeSpeechEngine>()> create = [] { return std::make_shared<FakeSpeechEngine>(); };
    // When set, creation waits for it to be finished.
    std::shared_ptr<Gate> gate;
    QList<SpeechEngineConfiguration> configurations;
    // The token each creation watched (the caller's, joined with this factory's life).
    QList<CancellationToken> tokens;
    QList<std::weak_ptr<FakeSpeechEngine>> engines;

private:
    Lifetime m_lifetime;
};

} // namespace quillora::test
