#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quillora {

// The user's engine choice, persisted by its raw value.
enum class TranscriptionEngineType { OnDevice, Cloud };

inline QString rawValue(TranscriptionEngineType type)
{
    return type == TranscriptionEngineType::OnDevice ? QStringLiteral("onDevice") : QStringLiteral("cloud");
}

// Exactly the two raw values, case-sensitive; anything else is no choice.
inline std::optional<TranscriptionEngineType> transcriptionEngineTypeFromRawValue(const QString &raw)
{
    if (raw == QLatin1String("onDevice"))
        return TranscriptionEngineType::OnDevice;
    if (raw == QLatin1String("cloud"))
        return TranscriptionEngineType::Cloud;
    return std::nullopt;
}

inline QList<TranscriptionEngineType> allTranscriptionEngineTypes()
{
    return {TranscriptionEngineType::OnDevice, TranscriptionEngineType::Cloud};
}

} // namespace quillora
