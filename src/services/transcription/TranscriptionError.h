#pragma once

#include "foundation/QuilloraError.h"

#include <optional>

namespace quillora {

// The error of recording and transcription; its description is the text the user sees.
class TranscriptionError final : public QuilloraError {
public:
    enum class Case { TranscriptionFailed, NetworkError, NoApiKey, RecordingFailed, InvalidResponse, AudioFileNotFound, EngineNotReady };

    static TranscriptionError transcriptionFailed(const QString &message)
    {
        return {Case::TranscriptionFailed, QStringLiteral("Transcription failed: ") + message};
    }
    // The same for a service's answer with a status outside 2xx: the status goes with it.
    static TranscriptionError transcriptionFailed(const QString &message, int httpStatus)
    {
        TranscriptionError error = transcriptionFailed(message);
        error.m_httpStatus = httpStatus;
        return error;
    }
    static TranscriptionError networkError(const QString &underlyingDescription)
    {
        return {Case::NetworkError, QStringLiteral("Network error: ") + underlyingDescription};
    }
    static TranscriptionError noApiKey()
    {
        return {Case::NoApiKey, QStringLiteral("OpenAI API key not configured. Please add your API key in Settings.")};
    }
    static TranscriptionError recordingFailed()
    {
        return {Case::RecordingFailed, QStringLiteral("Failed to record audio. Please check microphone permissions.")};
    }
    static TranscriptionError invalidResponse()
    {
        return {Case::InvalidResponse, QStringLiteral("Invalid response from transcription service.")};
    }
    static TranscriptionError audioFileNotFound() { return {Case::AudioFileNotFound, QStringLiteral("Audio file not found.")}; }
    static TranscriptionError engineNotReady()
    {
        return {Case::EngineNotReady,
                QStringLiteral("Transcription engine is not ready. Please wait for the model to finish downloading in Settings.")};
    }

    Case errorCase() const { return m_case; }
    // The HTTP status of the answer that failed; none when the failure was no such answer.
    std::optional<int> httpStatus() const { return m_httpStatus; }

private:
    TranscriptionError(Case errorCase, QString description) : QuilloraError(std::move(description)), m_case(errorCase) {}

    Case m_case;
    std::optional<int> m_httpStatus;
};

} // namespace quillora
