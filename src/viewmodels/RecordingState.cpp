/*
 * Maps each state kind to the lowercase word posted as the notification payload; an error's
 * message is not part of it.
 */
#include "viewmodels/RecordingState.h"

namespace quillora {

QString RecordingState::text() const
{
    switch (m_kind) {
    case Kind::Idle:
        return QStringLiteral("idle");
    case Kind::Recording:
        return QStringLiteral("recording");
    case Kind::Processing:
        return QStringLiteral("processing");
    case Kind::Error:
        return QStringLiteral("error");
    }
    return QString();
}

} // namespace quillora
