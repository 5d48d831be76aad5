#pragma once

#include "foundation/Async.h"
#include "services/net/HttpRequest.h"
#include "services/net/HttpResponse.h"

#include <QCoro/QCoroTask>

#include <memory>

class QNetworkAccessManager;

namespace quillora {

// The system's HTTP transport over QNetworkAccessManager (the platform's URL session).
// Main thread only. Each client owns its own connection pool, made on first use.
//
// send() resolves with the complete answer whatever its status, and throws URLError when
// there is none: no connection, a timeout (idle or total), the caller's cancel (the
// reply is aborted at once), a body cut short, an answer too large. Redirects are not
// followed (a 3xx is handed back as it came), so no header (Authorization above all)
// ever travels to a place the caller did not name. No cookies and no cache.
//
// Destroying the client ends its sends in flight with ObjectDestroyedError.
class HttpClient final {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // The process-wide client, for callers without a pool of their own. Made on first use
    // and never released.
    static HttpClient &shared();

    QCoro::Task<HttpResponse> send(HttpRequest request, CancellationToken token = {});

private:
    QNetworkAccessManager &manager();

    std::unique_ptr<QNetworkAccessManager> m_manager;
    Lifetime m_lifetime;
};

} // namespace quillora
