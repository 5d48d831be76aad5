#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace quillora {

// OpenAI's chat-completions answer, as far as the translation reads it; further keys are ignored.
struct ChatResponse {
    struct Message {
        QString content;
    };
    struct Choice {
        Message message;
    };

    QList<Choice> choices;

    // Every choice must decode, not only the first. Throws JsonDecodingError.
    static ChatResponse decode(const QByteArray &json);
};

} // namespace quillora
