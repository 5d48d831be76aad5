#pragma once

#include "services/net/HttpHeaders.h"

#include <QByteArray>
#include <QUrl>

namespace quillora {

// A complete answer. Every status is an answer: judging 4xx and 5xx is the caller's business.
struct HttpResponse {
    // 0 when the answer did not come from HTTP (the callers' "not an HTTP response").
    int statusCode = 0;
    HttpHeaders headers; // as received
    QByteArray body;     // whole: a body cut short is a URLError, never a response
    QUrl url;

    bool isHttp() const { return statusCode > 0; }
    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

} // namespace quillora
