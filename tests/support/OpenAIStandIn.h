#pragma once

#include "foundation/UserDefaults.h"

#include "HttpTestServer.h"

namespace quillora::test {

// OpenAI's list of models on 127.0.0.1, where the program's OpenAI origin points while this
// lives: a key that begins with "sk-" is taken, any other is refused with 401. A test may
// script other answers on `server`.
struct OpenAIStandIn {
    static constexpr const char *ModelsPath = "/v1/models";

    HttpTestServer server;

    OpenAIStandIn()
    {
        server.setHandler([](const HttpTestServer::Request &request) {
            if (request.header("Authorization").startsWith("Bearer sk-"))
                return HttpTestServer::Response::json(200, R"({"object":"list","data":[]})");
            return HttpTestServer::Response::json(401, R"({"error":{"message":"Incorrect API key provided"}})");
        });
        UserDefaults::standard().setValue(QStringLiteral("openAIOrigin"), server.url().toString(QUrl::StripTrailingSlash));
    }
    ~OpenAIStandIn() { UserDefaults::standard().remove(QStringLiteral("openAIOrigin")); }
    OpenAIStandIn(const OpenAIStandIn &) = delete;
    OpenAIStandIn &operator=(const OpenAIStandIn &) = delete;
};

} // namespace quillora::test
