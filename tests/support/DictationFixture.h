#pragma once

#include "TaskOutcome.h"
#include "HttpTestServer.h"

#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace quillora::test {

// What a dictation host (tests/integration/dictation_host) is set up with when it dictates
// through the OpenAI service that a test plays from 127.0.0.1.
struct DictationFixture {
    static inline const QString Transcript = QStringLiteral("Hello from the test server");
    static inline const QString Translation = QStringLiteral("Bonjour du serveur de test");
    static inline const QString OpenAIKey = QStringLiteral("sk-test-dictation-0123456789");
    static inline const QByteArray TranscriptionPath = "/v1/audio/transcriptions";
    static inline const QByteArray ChatPath = "/v1/chat/completions";

    // A session token as the account service issues them, valid for ten more days.
    static QString sessionToken()
    {
        const auto piece = [](const QByteArray &bytes) {
            return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        const QJsonObject claims{{QStringLiteral("email"), QStringLiteral("dictation@example.com")},
                                 {QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + 10 * 24 * 3600}};
        return piece(R"({"alg":"HS256","typ":"JWT"})") + QLatin1Char('.')
               + piece(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + QStringLiteral(".c2lnbmF0dXJl");
    }

    // The user's own OpenAI key and a signed-in session, in the default keyring.
    static void storeSignedInUser()
    {
        KeychainService keychain;
        quillora::test::await(keychain.save(OpenAIKey));
        quillora::test::await(keychain.save(sessionToken(), QLatin1String(SessionManager::accessTokenKey)));
        quillora::test::await(keychain.save(QStringLiteral("refresh-token-of-the-test"), QLatin1String(SessionManager::refreshTokenKey)));
    }

    // Settings of a user of the cloud engine with their own key, every origin at `server`.
    static void writeSettings(UserDefaults &defaults, const HttpTestServer &server)
    {
        for (const QString &key : {QStringLiteral("openAIOrigin"), QStringLiteral("searchSiteOrigin"),
                                   QStringLiteral("cloudServiceOrigin"), QStringLiteral("authServiceOrigin"),
                                   QStringLiteral("accountSiteOrigin")})
            defaults.setValue(key, server.url().toString(QUrl::StripTrailingSlash));
        defaults.setValue(QStringLiteral("transcriptionEngine"), QStringLiteral("cloud"));
        defaults.setValue(QStringLiteral("onDeviceModelBaseURL"), server.url(QStringLiteral("/models")).toString());
    }

    static HttpTestServer::Response transcriptionAnswer()
    {
        return HttpTestServer::Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("text"), Transcript}}).toJson());
    }

    static HttpTestServer::Response translationAnswer()
    {
        const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                                  {QStringLiteral("content"), Translation}};
        const QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("message"), message}};
        return HttpTestServer::Response::json(
            200, QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson());
    }
};

} // namespace quillora::test
