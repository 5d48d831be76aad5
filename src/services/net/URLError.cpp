/*
 * Turns an error code into the message the user sees. Every named code except Unknown has its own
 * text. Unknown shares the generic message with any integer cast into the enum that is not listed.
 */
#include "services/net/URLError.h"

namespace quillora {

QString URLError::describe(Code code)
{
    switch (code) {
    case Cancelled:
        // The cancel text is a short lower-case word, unlike the full sentences returned for the
        // other codes.
        return QStringLiteral("cancelled");
    case BadURL:
        return QStringLiteral("The URL is not valid.");
    case TimedOut:
        return QStringLiteral("The request timed out.");
    case UnsupportedURL:
        return QStringLiteral("The URL is not supported.");
    case CannotFindHost:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case CannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case NetworkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case DNSLookupFailed:
        return QStringLiteral("The DNS lookup failed.");
    case HTTPTooManyRedirects:
        return QStringLiteral("There were too many redirects.");
    case NotConnectedToInternet:
        return QStringLiteral("The Internet connection appears to be offline.");
    case BadServerResponse:
        return QStringLiteral("The server returned a response that could not be read.");
    case UserAuthenticationRequired:
        return QStringLiteral("Authentication is required to use the network.");
    case SecureConnectionRequired:
        return QStringLiteral("The resource could not be loaded because a secure connection is required.");
    case DataLengthExceedsMaximum:
        return QStringLiteral("The response exceeds the maximum size allowed.");
    case SecureConnectionFailed:
        return QStringLiteral("A TLS error caused the secure connection to fail.");
    // Unknown breaks out of the switch instead of returning, so it reaches the generic message
    // below together with any unlisted value.
    case Unknown:
        break;
    }
    return QStringLiteral("An unknown network error occurred.");
}

} // namespace quillora
