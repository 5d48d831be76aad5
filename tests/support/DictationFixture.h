#pragma once

#include "TaskOutcome.h"
#include "HttpTestServer.h"
#include "ProgramRuns.h"

#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QString>

#include <initializer_list>
#include <optional>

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

    // What a dictation of the installed app by voice lacks of the test's environment (the
    // private PulseAudio and keyring, paplay, espeak-ng and the test's own `tools`), if anything.
    static std::optional<QByteArray> missingForSpokenDictation(std::initializer_list<const char *> tools = {})
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("QUILLORA_PRIVATE_KEYRING"))
            return QByteArray("needs the private PulseAudio and keyring of scripts/test-env.sh and with-keyring.sh");
        QList<const char *> needed{"paplay", "espeak-ng"};
        needed.append(QList<const char *>(tools));
        for (const char *tool : std::as_const(needed)) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QByteArray(tool) + " is not installed";
        }
        return std::nullopt;
    }

    // `sentence` spoken (espeak-ng) into the sound file `speech`, to play into the microphone.
    static bool speak(const QString &speech, const QString &sentence = QStringLiteral("Please type this sentence for me"))
    {
        return runProgram(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), speech, sentence}).has_value();
    }

    // A dictation of the app's by voice: `speech`, a spoken sentence for the test to play into
    // the microphone, transcribed by `server`, whose address goes in `defaults`. False when the
    // speech could not be made.
    static bool prepareSpokenDictation(const QString &speech, HttpTestServer &server, UserDefaults &defaults)
    {
        if (!speak(speech))
            return false;
        server.setResponse(TranscriptionPath, transcriptionAnswer());
        writeSettings(defaults, server);
        return true;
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
