/*
 * Both translate methods log one line and the context, then share respond(), which waits on the
 * gate when one is set and hands the text and target to answer. A test can therefore check what
 * was asked, hold the reply back, and then release it or make it throw. Before calling answer,
 * respond checks the lifetime guard it took.
 */
#pragma once

#include "viewmodels/TranslationRoutes.h"

#include "Gate.h"

#include <QCoro/QCoroFuture>
#include <QStringList>

#include <functional>

namespace quillora::test {

// Scripted translations; records each call as "openai|cloud: text -> target [key] {context}".
class FakeTranslationRoutes final : public TranslationRoutes {
public:
    QStringList calls;
    // The context of each call, where none and an empty one differ.
    QList<std::optional<QString>> contexts;
    // When set, every translation waits for it before answering.
    std::shared_ptr<Gate> gate;
    // The translation, or a throw.
    std::function<QString(const QString &text, const QString &target)> answer = [](const QString &text, const QString &target) {
        // For example, text "hi" with target "fr" gives "[fr] hi".
        return QStringLiteral("[%1] %2").arg(target, text);
    };

    QCoro::Task<QString> translateWithOpenAI(QString text, QString targetLanguage, QString apiKey,
                                             std::optional<QString> context) override
    {
        // An absent context prints as empty braces here, just as an empty one does, so `contexts`
        // is where the two can be told apart.
        calls.append(QStringLiteral("openai: %1 -> %2 [%3] {%4}").arg(text, targetLanguage, apiKey, context.value_or(QString())));
        contexts.append(context);
        co_return co_await respond(text, targetLanguage);
    }
    QCoro::Task<QString> translateWithCloudService(QString text, QString targetLanguage,
                                                   std::optional<QString> context) override
    {
        calls.append(QStringLiteral("cloud: %1 -> %2 {%3}").arg(text, targetLanguage, context.value_or(QString())));
        contexts.append(context);
        co_return co_await respond(text, targetLanguage);
    }

private:
    QCoro::Task<QString> respond(QString text, QString target)
    {
        // The guard is taken before any suspension, so that check() after the wait can tell
        // whether this fake's lifetime ended while the call was parked on the gate.
        const Lifetime::Guard alive = m_lifetime.guard();
        if (const std::shared_ptr<Gate> waitFor = gate) {
            co_await waitFor->future();
            alive.check();
        }
        // Runs only after any wait is over, so a throwing answer fails the awaiting caller at that
        // point.
        co_return answer(text, target);
    }

    Lifetime m_lifetime;
};

} // namespace quillora::test
