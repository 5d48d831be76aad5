#pragma once

// What the dictation controller's source files share; not for use outside them.

#include "foundation/TextTruncation.h"
#include "services/logging/Logger.h"

#include <QFile>
#include <QString>
#include <QUrl>

namespace quillora::dictation {

inline const QString &transcribingMessage()
{
    static const QString message = QStringLiteral("Transcribing...");
    return message;
}

inline QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The first 50 characters and "…" when there are more.
inline QString preview(const QString &text)
{
    return characterCount(text) > 50 ? firstCharacters(text, 50) + QStringLiteral("…") : text;
}

inline void deleteFile(const QUrl &url)
{
    if (url.isLocalFile())
        QFile::remove(url.toLocalFile());
}

inline const LogHandle &general()
{
    return Logger::shared().generalLogger;
}

inline const LogHandle &transcription()
{
    return Logger::shared().transcriptionLogger;
}

} // namespace quillora::dictation
