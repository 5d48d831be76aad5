#pragma once

#include "services/transcription/TranscriptionEngine.h"

#include "Gate.h"

#include <QCoro/QCoroFuture>

#include <functional>
#include <memory>

namespace quillora::test {

// An engine whose answer the test scripts and whose wait the test releases.
class FakeTranscriptionEngine final : public TranscriptionEngine {
public:
    struct Call {
        QUrl audioURL;
        std::optional<double> duration;
        std::optional<QString> language;
    };

    explicit FakeTranscriptionEngine(QString name = QStringLiteral("Fake")) : m_name(std::move(name)) {}

    QString displayName() const override { return m_name; }
    QCoro::Task<TranscriptionResult> transcribe(QUrl audioURL, std::optional<double> duration,
                                                std::optional<QString> language) override
    {
        calls.append({audioURL, duration, language});
        if (const std::shared_ptr<Gate> waitFor = gate)
            co_await waitFor->future();
        co_return answer();
    }

    // The result, or a throw; called when the wait is released.
    std::function<TranscriptionResult()> answer = [] { return TranscriptionResult{QStringLiteral("hello world"), 1.0, {}}; };
    // When set, every transcription waits for it.
    std::shared_ptr<Gate> gate;
    QList<Call> calls;

private:
    QString m_name;
};

} // namespace quillora::test
