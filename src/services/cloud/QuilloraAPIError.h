#pragma once

#include "foundation/QuilloraError.h"

#include <exception>

namespace quillora {

// The error of the cloud-service client and of the session's token refresh; its description
// is the text the user sees.
class QuilloraAPIError final : public QuilloraError {
public:
    enum class Case { RateLimited, FileTooLarge, ServerError, NetworkError, Unauthorized, InvalidResponse, NotSignedIn };

    static QuilloraAPIError rateLimited(double retryAfter)
    {
        QuilloraAPIError error(Case::RateLimited, QStringLiteral("Too many requests. Please wait a moment."));
        error.m_retryAfter = retryAfter;
        return error;
    }
    static QuilloraAPIError fileTooLarge(const QString &message) { return {Case::FileTooLarge, message}; }
    static QuilloraAPIError serverError(const QString &message) { return {Case::ServerError, message}; }
    // Wraps another error; the description carries the wrapped one's own.
    template <typename Underlying>
    static QuilloraAPIError networkError(const Underlying &underlying)
    {
        QuilloraAPIError error(Case::NetworkError, QStringLiteral("Network error: ") + underlying.errorDescription());
        error.m_underlying = std::make_exception_ptr(underlying);
        return error;
    }
    static QuilloraAPIError unauthorized() { return {Case::Unauthorized, QStringLiteral("Session expired. Please sign in again.")}; }
    static QuilloraAPIError invalidResponse() { return {Case::InvalidResponse, QStringLiteral("Invalid response from server.")}; }
    static QuilloraAPIError notSignedIn() { return {Case::NotSignedIn, QStringLiteral("Sign in to use this feature.")}; }

    Case errorCase() const { return m_case; }
    // Seconds to wait, for rateLimited; 0 otherwise.
    double retryAfter() const { return m_retryAfter; }
    // The payload text of fileTooLarge and serverError (their description); empty otherwise.
    QString message() const
    {
        return m_case == Case::FileTooLarge || m_case == Case::ServerError ? errorDescription() : QString();
    }
    // The wrapped error of networkError, to rethrow; null otherwise.
    std::exception_ptr underlyingError() const { return m_underlying; }

private:
    QuilloraAPIError(Case errorCase, QString description) : QuilloraError(std::move(description)), m_case(errorCase) {}

    Case m_case;
    double m_retryAfter = 0;
    std::exception_ptr m_underlying;
};

} // namespace quillora
