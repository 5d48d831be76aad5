#pragma once

#include "services/net/HttpHeaders.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>

namespace quillora {

// One HTTP exchange to make: what HttpClient::send puts on the wire, and how long it may take.
struct HttpRequest {
    QByteArray method = "POST";
    QUrl url;
    // Sent as given, in this order, after the transport's own fields (Host, Content-Length...).
    HttpHeaders headers;
    QByteArray body;
    // The exchange fails with URLError::TimedOut when no byte moves either way for this long...
    std::chrono::milliseconds idleTimeout {std::chrono::seconds(60)};
    // ...or when the whole exchange takes longer than this.
    std::chrono::milliseconds totalTimeout {std::chrono::seconds(180)};
    // A larger answer body fails with URLError::DataLengthExceedsMaximum instead of filling memory.
    qint64 maxResponseBytes = 16 * 1024 * 1024;
};

} // namespace quillora
