#pragma once

#include "foundation/QuilloraError.h"

namespace quillora {

// A failure to load a URL: the request never produced a complete HTTP answer (no
// connection, a timeout, a cancel, a connection dropped mid-body, ...). An HTTP status,
// however bad, is an answer and never a URLError. Codes follow the platform's URL-loading
// error codes, so retry rules can name them; the description is the text the user sees.
class URLError final : public QuilloraError {
public:
    enum Code : int {
        Unknown = -1,
        Cancelled = -999,
        BadURL = -1000,
        TimedOut = -1001,
        UnsupportedURL = -1002,
        CannotFindHost = -1003,
        CannotConnectToHost = -1004,
        NetworkConnectionLost = -1005,
        DNSLookupFailed = -1006,
        HTTPTooManyRedirects = -1007,
        NotConnectedToInternet = -1009,
        BadServerResponse = -1011,
        UserAuthenticationRequired = -1013,
        SecureConnectionRequired = -1022,
        DataLengthExceedsMaximum = -1103,
        SecureConnectionFailed = -1200,
    };

    explicit URLError(Code code) : QuilloraError(describe(code)), m_code(code) {}

    Code code() const { return m_code; }

    static QString describe(Code code);

private:
    Code m_code;
};

} // namespace quillora
