/*
 * Both entry points pack their arguments into a Call and pass it to answerCall with the matching
 * Answer function. answerCall appends the Call to `calls`, waits on the test's Gate if one is set,
 * then returns what the answer builds. The destructor sets the shared `destroyed` flag, so a test
 * still holding that pointer can see that the engine is gone.
 */
#pragma once

#include "Gate.h"

#include "foundation/Async.h"
#include "platform/SpeechEngine.h"

#include <QList>

#include <functional>
#include <memory>

namespace quillora::test {

// A speech engine that answers what the test scripts and records every call.
class FakeSpeechEngine final : public SpeechEngine {
public:
    struct Call {
        bool fromFile = false;
        QString path;
        std::vector<float> samples;
        SpeechDecodingOptions options;
        CancellationToken token;
    };
    using Answer = std::function<QList<SpeechRecognitionResult>(const Call &)>;

    ~FakeSpeechEngine() override
    {
        if (destroyed)
            *destroyed = true;
    }

    QCoro::Task<QList<SpeechRecognitionResult>> transcribe(std::vector<float> samples, SpeechDecodingOptions options,
                                                           CancellationToken token = {}) override
    {
        Call call {false, {}, std::move(samples), std::move(options), std::move(token)};
        co_return co_await answerCall(std::move(call), samplesAnswer);
    }
    QCoro::Task<QList<SpeechRecognitionResult>> transcribeFile(QString path, SpeechDecodingOptions options,
                                                               CancellationToken token = {}) override
    {
        Call call {true, std::move(path), {}, std::move(options), std::move(token)};
        co_return co_await answerCall(std::move(call), fileAnswer);
    }

    static SpeechRecognitionResult result(const QString &text, QList<SpeechSegment> segments = {},
                                          const QString &language = QStringLiteral("en"))
    {
        return SpeechRecognitionResult {text, std::move(segments), language};
    }

    QList<Call> calls;
    // The warm-up's answer (throwing is allowed); by default one empty result.
    Answer samplesAnswer = [](const Call &) { return QList<SpeechRecognitionResult> {result(QString())}; };
    // By default a file transcription answers one "hello" result, with a single segment from 0.0
    // to 1.0 and language "en".
    Answer fileAnswer = [](const Call &) {
        return QList<SpeechRecognitionResult> {result(QStringLiteral("hello"), {{0.0, 1.0, QStringLiteral("hello")}})};
    };
    // When set, each call waits for it to be finished before it answers.
    std::shared_ptr<Gate> gate;
    // Set to true when the engine is destroyed.
    std::shared_ptr<bool> destroyed = std::make_shared<bool>(false);

private:
    QCoro::Task<QList<SpeechRecognitionResult>> answerCall(Call call, Answer answer)
    {
        // The guard is taken before the coroutine may suspend. After the gate opens, alive.check()
        // runs before the answer is built, because the engine may have been destroyed during the
        // wait.
        const Lifetime::Guard alive = m_lifetime.guard();
        calls.append(call);
        // Copying the shared pointer keeps the Gate alive for this wait, even if the test resets
        // `gate` meanwhile.
        if (const std::shared_ptr<Gate> waitFor = gate) {
            co_await waitFor->future();
            alive.check();
        }
        // The answer receives the recorded Call, token included, so a scripted answer can look at
        // cancellation or throw to the awaiting caller.
        co_return answer(call);
    }

    Lifetime m_lifetime;
};

} // namespace quillora::test
