/*
 * Checks the JSON decoders for cloud transcription, translation and error bodies, and the case and
 * text of each QuilloraAPIError factory. Each data-driven test passes a raw body to a decoder
 * inside outcome(). outcome() renders either the decoded record, through the show() overloads, or
 * the decoding error's description. That one line is then compared with the row's expected text,
 * and failure() builds the shared error prefix so a row states only the reason. Separate tests
 * check that decoding errors never echo body content, and that networkError keeps its wrapped
 * exception rethrowable as its own type.
 */
#include "services/cloud/APIErrorResponse.h"
#include "services/cloud/QuilloraAPIError.h"
#include "services/cloud/TranscribeResponse.h"
#include "services/cloud/TranslateResponse.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTest>

using namespace quillora;

// Each record is rendered as one line of text, so a table row can state the whole expected
// record: "-" marks an absent optional field.
namespace {

// Quoting the value keeps an empty string distinct from an absent one, so {"text":""} renders as
// text="" rather than text=-.
QString show(const std::optional<QString> &v)
{
    return v ? QLatin1Char('"') + *v + QLatin1Char('"') : QStringLiteral("-");
}
QString show(const std::optional<double> &v)
{
    // The shortest round-trip form prints 2.5 as "2.5" and 3.0 as "3", so the integer-duration row
    // can expect duration=3.
    return v ? QString::number(*v, 'g', QLocale::FloatingPointShortest) : QStringLiteral("-");
}
QString show(const std::optional<qint64> &v)
{
    // Prints every digit, so the largest-qint64 row can state 9223372036854775807 exactly.
    return v ? QString::number(*v) : QStringLiteral("-");
}
QString show(const std::optional<bool> &v)
{
    // true and false come out as words, and an empty optional as "-", so a missing flag never
    // looks like false.
    return v ? QString::fromLatin1(*v ? "true" : "false") : QStringLiteral("-");
}

QString show(const TranscribeRequestEcho &e)
{
    // Expected strings must list the fields in this order with these labels, because each row
    // compares the whole line.
    return QStringLiteral("language=%1 duration=%2 fileSizeKB=%3 deviceId=%4 appVersion=%5")
        .arg(show(e.language), show(e.duration), show(e.fileSizeKB), show(e.deviceId), show(e.appVersion));
}
QString show(const TranscribeResponse &r)
{
    // Wrapping r.text in std::optional lets the quoting overload print it. A nested echo is shown
    // in parentheses, and an absent echo as "-".
    return QStringLiteral("text=%1 duration=%2 language=%3 request=%4")
        .arg(show(std::optional(r.text)), show(r.duration), show(r.language),
             r.request ? QLatin1Char('(') + show(*r.request) + QLatin1Char(')') : QStringLiteral("-"));
}
QString show(const TranslateRequestEcho &e)
{
    // The two personalization flags get the short labels contextProvided and applied, so the
    // expected rows use those labels, not the JSON keys.
    return QStringLiteral("targetLanguage=%1 textLen=%2 contextProvided=%3 applied=%4 deviceId=%5 appVersion=%6")
        .arg(show(e.targetLanguage), show(e.textLen), show(e.personalizationContextProvided), show(e.personalizationApplied),
             show(e.deviceId), show(e.appVersion));
}
QString show(const TranslateResponse &r)
{
    return QStringLiteral("translatedText=%1 targetLanguage=%2 request=%3")
        .arg(show(std::optional(r.translatedText)), show(std::optional(r.targetLanguage)),
             r.request ? QLatin1Char('(') + show(*r.request) + QLatin1Char(')') : QStringLiteral("-"));
}
QString show(const APIErrorDetail &d)
{
    // All three fields are wrapped in std::optional so that the existing string and bool overloads
    // can print them.
    return QStringLiteral("code=%1 message=%2 retryable=%3")
        .arg(show(std::optional(d.code)), show(std::optional(d.message)), show(std::optional(d.retryable)));
}
QString show(const APIErrorResponse &r)
{
    return QStringLiteral("error=(%1)").arg(show(r.error));
}

// Parses a fixture for the fromJson tests, which take a QJsonObject rather than bytes. The assert
// checks the fixture only in debug builds, so every row used with it must be a JSON object.
QJsonObject objectOf(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    Q_ASSERT(document.isObject());
    return document.object();
}

// Decodes and renders; a decoding failure renders as "error: " + its description.
template <typename Decode>
QString outcome(Decode &&decode)
{
    // Only JsonDecodingError is caught. Any other exception escapes the test function, and QTest
    // then reports the row as failed rather than comparing text.
    try {
        return show(decode());
    } catch (const JsonDecodingError &error) {
        return QStringLiteral("error: ") + error.errorDescription();
    }
}

// Every decoding table has the same two columns: the raw body and the single rendered line it
// should produce.
void addColumns()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
}

QString failure(const QString &reason)
{
    // Every decoding failure in these rows begins with this text, so a row states only the reason,
    // for example "\"text\" is missing.".
    return QStringLiteral("error: The response could not be read: ") + reason;
}

} // namespace

// Each X_data slot fills a table, and QTest runs the slot named X once per row, fetching that
// row's columns with QFETCH.
class TestCloudRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void transcribeResponse_data()
    {
        addColumns();
        // Suffix for rows whose body has no usable request echo.
        const QString noEcho = QStringLiteral(" request=-");
        QTest::newRow("only text") << QByteArray(R"({"text":"hello"})")
                                   << QStringLiteral(R"(text="hello" duration=- language=-)") + noEcho;
        // text is required: a body with only a duration fails even though duration itself is well
        // formed.
        QTest::newRow("only duration") << QByteArray(R"({"duration":1.5})") << failure(QStringLiteral(R"("text" is missing.)"));
        // A null optional field decodes as absent, and unknown keys such as "segments" are ignored
        // rather than rejected.
        QTest::newRow("duration null, extra key")
            << QByteArray(R"({"text":"hi","duration":null,"segments":[1,2],"language":"en"})")
            << QStringLiteral(R"(text="hi" duration=- language="en")") + noEcho;
        QTest::newRow("every field")
            << QByteArray(R"({"text":"hi","duration":2.5,"language":"english","request":)"
                          R"({"language":"en","duration":2.4,"fileSizeKB":37,"deviceId":"D-1","appVersion":"1.0"}})")
            << QStringLiteral(R"(text="hi" duration=2.5 language="english" request=(language="en" duration=2.4 fileSizeKB=37 )"
                              R"(deviceId="D-1" appVersion="1.0"))");
        QTest::newRow("empty text") << QByteArray(R"({"text":""})") << QStringLiteral(R"(text="" duration=- language=-)") + noEcho;
        // A JSON integer is accepted for the floating-point duration.
        QTest::newRow("integer duration") << QByteArray(R"({"text":"a","duration":3})")
                                          << QStringLiteral(R"(text="a" duration=3 language=-)") + noEcho;
        // A null request gives no echo at all, while the next row's {} gives an echo whose fields
        // are all absent.
        QTest::newRow("request null") << QByteArray(R"({"text":"a","request":null})")
                                      << QStringLiteral(R"(text="a" duration=- language=-)") + noEcho;
        QTest::newRow("empty request") << QByteArray(R"({"text":"a","request":{}})")
                                       << QStringLiteral(R"(text="a" duration=- language=- request=(language=- duration=- )"
                                                         R"(fileSizeKB=- deviceId=- appVersion=-))");
        QTest::newRow("text null") << QByteArray(R"({"text":null})") << failure(QStringLiteral(R"("text" is null.)"));
        QTest::newRow("text a number") << QByteArray(R"({"text":5})") << failure(QStringLiteral(R"("text" is not a string.)"));
        QTest::newRow("duration a string") << QByteArray(R"({"text":"a","duration":"3"})")
                                           << failure(QStringLiteral(R"("duration" is not a number.)"));
        QTest::newRow("language a number") << QByteArray(R"({"text":"a","language":1})")
                                           << failure(QStringLiteral(R"("language" is not a string.)"));
        QTest::newRow("request a string") << QByteArray(R"({"text":"a","request":"x"})")
                                          << failure(QStringLiteral(R"("request" is not an object.)"));
        // An error inside the echo is named by its dotted path, "request.fileSizeKB", so the
        // message shows where the field sits.
        QTest::newRow("request with a bad field") << QByteArray(R"({"text":"a","request":{"fileSizeKB":"12"}})")
                                                  << failure(QStringLiteral(R"("request.fileSizeKB" is not an integer.)"));
        // Valid JSON that is not an object gets its own reason, distinct from the unparsable
        // bodies below.
        QTest::newRow("array") << QByteArray(R"([{"text":"a"}])") << failure(QStringLiteral("it is not a JSON object."));
        // An HTML error page, an empty body, a truncated body and trailing text after the object
        // all get the same "not valid JSON" reason.
        QTest::newRow("HTML page") << QByteArray("<html><body>Bad Gateway</body></html>")
                                   << failure(QStringLiteral("it is not valid JSON."));
        QTest::newRow("empty body") << QByteArray() << failure(QStringLiteral("it is not valid JSON."));
        QTest::newRow("cut off") << QByteArray("{\"text\":\"hel") << failure(QStringLiteral("it is not valid JSON."));
        QTest::newRow("trailing garbage") << QByteArray(R"({"text":"a"} x)") << failure(QStringLiteral("it is not valid JSON."));
    }
    void transcribeResponse()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        // The lambda defers decoding until outcome() runs it inside its try block.
        QCOMPARE(outcome([&] { return TranscribeResponse::decode(json); }), expected);
    }

    void transcribeRequestEcho_data()
    {
        addColumns();
        QTest::newRow("empty") << QByteArray("{}")
                               << QStringLiteral("language=- duration=- fileSizeKB=- deviceId=- appVersion=-");
        QTest::newRow("all null")
            << QByteArray(R"({"language":null,"duration":null,"fileSizeKB":null,"deviceId":null,"appVersion":null})")
            << QStringLiteral("language=- duration=- fileSizeKB=- deviceId=- appVersion=-");
        // A number with an integral value is accepted for an integer field even when written with
        // a fraction part: 12.0 decodes as 12.
        QTest::newRow("integral written as 12.0") << QByteArray(R"({"fileSizeKB":12.0})")
                                                  << QStringLiteral("language=- duration=- fileSizeKB=12 deviceId=- appVersion=-");
        QTest::newRow("negative") << QByteArray(R"({"fileSizeKB":-3})")
                                  << QStringLiteral("language=- duration=- fileSizeKB=-3 deviceId=- appVersion=-");
        // The boundary pair: 2^63-1 must decode exactly, and the next row's 2^63 must be rejected
        // rather than wrapped or rounded.
        QTest::newRow("largest 64-bit") << QByteArray(R"({"fileSizeKB":9223372036854775807})")
                                        << QStringLiteral("language=- duration=- fileSizeKB=9223372036854775807 deviceId=- appVersion=-");
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"fileSizeKB":9223372036854775808})")
                                        << failure(QStringLiteral(R"("fileSizeKB" is not an integer.)"));
        QTest::newRow("fraction") << QByteArray(R"({"fileSizeKB":12.5})")
                                  << failure(QStringLiteral(R"("fileSizeKB" is not an integer.)"));
        // 1e300 has no fractional part but lies far outside the qint64 range, so it is still
        // rejected.
        QTest::newRow("huge exponent") << QByteArray(R"({"fileSizeKB":1e300})")
                                       << failure(QStringLiteral(R"("fileSizeKB" is not an integer.)"));
        // Strings are not converted to numbers, even when the text is a valid integer.
        QTest::newRow("integer as text") << QByteArray(R"({"fileSizeKB":"12"})")
                                         << failure(QStringLiteral(R"("fileSizeKB" is not an integer.)"));
        QTest::newRow("duration a bool") << QByteArray(R"({"duration":true})")
                                         << failure(QStringLiteral(R"("duration" is not a number.)"));
        QTest::newRow("deviceId a number") << QByteArray(R"({"deviceId":7})")
                                           << failure(QStringLiteral(R"("deviceId" is not a string.)"));
    }
    void transcribeRequestEcho()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        // Decoded standalone, the echo's errors name the bare field ("fileSizeKB") with no
        // "request." prefix, and no JSON-parsing rows apply here.
        QCOMPARE(outcome([&] { return TranscribeRequestEcho::fromJson(objectOf(json)); }), expected);
    }

    void translateResponse_data()
    {
        addColumns();
        // translatedText and targetLanguage are both required; the next two rows drop or null one
        // and expect the decode to fail.
        QTest::newRow("required fields") << QByteArray(R"({"translatedText":"Hallo","targetLanguage":"German"})")
                                         << QStringLiteral(R"(translatedText="Hallo" targetLanguage="German" request=-)");
        QTest::newRow("no targetLanguage") << QByteArray(R"({"translatedText":"Hallo"})")
                                           << failure(QStringLiteral(R"("targetLanguage" is missing.)"));
        QTest::newRow("translatedText null") << QByteArray(R"({"translatedText":null,"targetLanguage":"German"})")
                                             << failure(QStringLiteral(R"("translatedText" is null.)"));
        QTest::newRow("targetLanguage a number") << QByteArray(R"({"translatedText":"x","targetLanguage":1})")
                                                 << failure(QStringLiteral(R"("targetLanguage" is not a string.)"));
        // Unknown keys are ignored at both levels: "usage" in the body and "more" in the echo.
        QTest::newRow("with echo and extra keys")
            << QByteArray(R"({"translatedText":"Hola","targetLanguage":"Spanish","usage":{"tokens":3},"request":)"
                          R"({"targetLanguage":"Spanish","textLen":5,"personalizationContextProvided":true,)"
                          R"("personalizationApplied":false,"deviceId":"D","appVersion":"2.0","more":1}})")
            << QStringLiteral(R"(translatedText="Hola" targetLanguage="Spanish" request=(targetLanguage="Spanish" textLen=5 )"
                              R"(contextProvided=true applied=false deviceId="D" appVersion="2.0"))");
        QTest::newRow("echo a number") << QByteArray(R"({"translatedText":"x","targetLanguage":"y","request":3})")
                                       << failure(QStringLiteral(R"("request" is not an object.)"));
    }
    void translateResponse()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(outcome([&] { return TranslateResponse::decode(json); }), expected);
    }

    void translateRequestEcho_data()
    {
        addColumns();
        // Shared by the empty and all-null rows: an absent key and a null value decode the same
        // way.
        const QString empty = QStringLiteral("targetLanguage=- textLen=- contextProvided=- applied=- deviceId=- appVersion=-");
        QTest::newRow("empty") << QByteArray("{}") << empty;
        QTest::newRow("all null") << QByteArray(R"({"targetLanguage":null,"textLen":null,"personalizationContextProvided":null,)"
                                                R"("personalizationApplied":null,"deviceId":null,"appVersion":null})")
                                  << empty;
        // As with fileSizeKB, 3.0 counts as the integer 3, while 3.5 in the next row is rejected.
        QTest::newRow("textLen 3.0") << QByteArray(R"({"textLen":3.0})")
                                     << QStringLiteral("targetLanguage=- textLen=3 contextProvided=- applied=- deviceId=- appVersion=-");
        QTest::newRow("textLen 3.5") << QByteArray(R"({"textLen":3.5})") << failure(QStringLiteral(R"("textLen" is not an integer.)"));
        // Booleans are strict: neither the string "true" nor the number 1 is accepted.
        QTest::newRow("bool as text") << QByteArray(R"({"personalizationApplied":"true"})")
                                      << failure(QStringLiteral(R"("personalizationApplied" is not true or false.)"));
        QTest::newRow("bool as number") << QByteArray(R"({"personalizationContextProvided":1})")
                                        << failure(QStringLiteral(R"("personalizationContextProvided" is not true or false.)"));
    }
    void translateRequestEcho()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(outcome([&] { return TranslateRequestEcho::fromJson(objectOf(json)); }), expected);
    }

    void apiErrorResponse_data()
    {
        addColumns();
        QTest::newRow("retryable true") << QByteArray(R"({"error":{"code":"RATE_LIMITED","message":"Slow down","retryable":true}})")
                                        << QStringLiteral(R"(error=(code="RATE_LIMITED" message="Slow down" retryable=true))");
        QTest::newRow("retryable false") << QByteArray(R"({"error":{"code":"RATE_LIMITED","message":"Slow down","retryable":false}})")
                                         << QStringLiteral(R"(error=(code="RATE_LIMITED" message="Slow down" retryable=false))");
        // An empty message is still a present string and decodes. Top-level keys other than
        // "error", and extra keys inside it, are ignored.
        QTest::newRow("extra keys") << QByteArray(R"({"requestId":"r1","error":{"code":"X","message":"","retryable":false,"hint":1}})")
                                    << QStringLiteral(R"(error=(code="X" message="" retryable=false))");
        // retryable is required, and the path "error.retryable" shows it was missing inside the
        // error object.
        QTest::newRow("no retryable") << QByteArray(R"({"error":{"code":"UNAUTHORIZED","message":"Expired"}})")
                                      << failure(QStringLiteral(R"("error.retryable" is missing.)"));
        QTest::newRow("retryable as text") << QByteArray(R"({"error":{"code":"X","message":"m","retryable":"false"}})")
                                           << failure(QStringLiteral(R"("error.retryable" is not true or false.)"));
        QTest::newRow("code a number") << QByteArray(R"({"error":{"code":401,"message":"m","retryable":false}})")
                                       << failure(QStringLiteral(R"("error.code" is not a string.)"));
        QTest::newRow("no message") << QByteArray(R"({"error":{"code":"X","retryable":false}})")
                                    << failure(QStringLiteral(R"("error.message" is missing.)"));
        QTest::newRow("error a text") << QByteArray(R"({"error":"Unauthorized"})")
                                      << failure(QStringLiteral(R"("error" is not an object.)"));
        QTest::newRow("error null") << QByteArray(R"({"error":null})") << failure(QStringLiteral(R"("error" is null.)"));
        // A body that has a top-level message but no error object fails; its message is not used
        // in place of the error.
        QTest::newRow("no error") << QByteArray(R"({"message":"Internal"})") << failure(QStringLiteral(R"("error" is missing.)"));
        QTest::newRow("HTML page") << QByteArray("<html>502</html>") << failure(QStringLiteral("it is not valid JSON."));
    }
    void apiErrorResponse()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(outcome([&] { return APIErrorResponse::decode(json); }), expected);
    }

    void apiErrorDetail_data()
    {
        addColumns();
        QTest::newRow("complete") << QByteArray(R"({"code":"FILE_TOO_LARGE","message":"Max 25 MB","retryable":false})")
                                  << QStringLiteral(R"(code="FILE_TOO_LARGE" message="Max 25 MB" retryable=false)");
        // Decoded standalone, so errors name bare fields ("message") without the "error." prefix
        // of the wrapped form.
        QTest::newRow("message null") << QByteArray(R"({"code":"X","message":null,"retryable":true})")
                                      << failure(QStringLiteral(R"("message" is null.)"));
        QTest::newRow("retryable 0") << QByteArray(R"({"code":"X","message":"m","retryable":0})")
                                     << failure(QStringLiteral(R"("retryable" is not true or false.)"));
    }
    void apiErrorDetail()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(outcome([&] { return APIErrorDetail::fromJson(objectOf(json)); }), expected);
    }

    // Bodies can carry tokens: a decoding error names the field, never a value of the body.
    void decodingErrorsNeverQuoteTheBody_data()
    {
        // This table has no expected column: any error text passes as long as it does not contain
        // the marker.
        QTest::addColumn<QByteArray>("json");
        // One body per failure path: a wrong type, a missing required field, an unparsable body,
        // and the marker used as a key name.
        QTest::newRow("wrong type") << QByteArray(R"({"text":["tok-SECRET"]})");
        QTest::newRow("missing field") << QByteArray(R"({"translatedText":"tok-SECRET","access_token":"tok-SECRET"})");
        QTest::newRow("not JSON") << QByteArray("access_token=tok-SECRET");
        QTest::newRow("secret as key") << QByteArray(R"({"tok-SECRET":1})");
    }
    void decodingErrorsNeverQuoteTheBody()
    {
        QFETCH(QByteArray, json);
        // The same body is fed to all three decoders, and each must fail. For example, the
        // missing-field body has translatedText but lacks targetLanguage, text and error.
        for (const QString &text : {outcome([&] { return TranscribeResponse::decode(json); }),
                                    outcome([&] { return TranslateResponse::decode(json); }),
                                    outcome([&] { return APIErrorResponse::decode(json); })}) {
            // Checking the prefix first ensures the marker check runs against an error text and
            // not against a rendered record.
            QVERIFY2(text.startsWith(QStringLiteral("error: ")), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("SECRET")), qPrintable(text));
        }
    }

    void apiErrorTexts_data()
    {
        // Cases are stored as int so the columns use a type QTest already knows; the row lambda
        // converts each enum value.
        QTest::addColumn<int>("errorCase");
        QTest::addColumn<int>("expectedCase");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected");
        using C = QuilloraAPIError::Case;
        // Each error is built here and its computed case and description are stored, so the test
        // slot only compares fetched values.
        const auto row = [](const char *name, const QuilloraAPIError &error, C expectedCase, const QString &expected) {
            QTest::newRow(name) << int(error.errorCase()) << int(expectedCase) << error.errorDescription() << expected;
        };
        // The rate-limited text is fixed; the 60-second wait does not appear in it.
        row("rateLimited", QuilloraAPIError::rateLimited(60), C::RateLimited, QStringLiteral("Too many requests. Please wait a moment."));
        row("fileTooLarge", QuilloraAPIError::fileTooLarge(QStringLiteral("File exceeds 25 MB")), C::FileTooLarge,
            QStringLiteral("File exceeds 25 MB"));
        // An empty message produces an empty description, with no fallback text.
        row("fileTooLarge, empty message", QuilloraAPIError::fileTooLarge(QString()), C::FileTooLarge, QString());
        row("serverError, HTTP status", QuilloraAPIError::serverError(QStringLiteral("HTTP ") + QString::number(502)), C::ServerError,
            QStringLiteral("HTTP 502"));
        row("serverError, body message", QuilloraAPIError::serverError(QStringLiteral("Transcription backend down")), C::ServerError,
            QStringLiteral("Transcription backend down"));
        // networkError puts "Network error: " before the wrapped error's own description.
        row("networkError", QuilloraAPIError::networkError(QuilloraError(QStringLiteral("The request timed out."))), C::NetworkError,
            QStringLiteral("Network error: The request timed out."));
        row("unauthorized", QuilloraAPIError::unauthorized(), C::Unauthorized, QStringLiteral("Session expired. Please sign in again."));
        row("invalidResponse", QuilloraAPIError::invalidResponse(), C::InvalidResponse, QStringLiteral("Invalid response from server."));
        row("notSignedIn", QuilloraAPIError::notSignedIn(), C::NotSignedIn, QStringLiteral("Sign in to use this feature."));
    }
    void apiErrorTexts()
    {
        QFETCH(int, errorCase);
        QFETCH(int, expectedCase);
        QFETCH(QString, description);
        QFETCH(QString, expected);
        // Comparing the case first makes a row fail on the wrong factory even when its text
        // happens to match.
        QCOMPARE(errorCase, expectedCase);
        QCOMPARE(description, expected);
    }

    void apiErrorPayloads()
    {
        const auto limited = QuilloraAPIError::rateLimited(60);
        QCOMPARE(limited.errorCase(), QuilloraAPIError::Case::RateLimited);
        // The integer 60 passed in is reported back by retryAfter() as 60.0.
        QCOMPARE(limited.retryAfter(), 60.0);
        // what() must carry the same text as errorDescription(), encoded as UTF-8, so either
        // accessor gives the same message.
        QCOMPARE(QString::fromUtf8(limited.what()), limited.errorDescription());
        QCOMPARE(QuilloraAPIError::fileTooLarge(QStringLiteral("big")).message(), QStringLiteral("big"));
        // unauthorized() carries no message; its text comes only from errorDescription().
        QVERIFY(QuilloraAPIError::unauthorized().message().isEmpty());
    }

    // The wrapped error is kept whole (not sliced to the base), so it can be rethrown as itself.
    void networkErrorKeepsTheWrappedError()
    {
        // Wrapping a QuilloraAPIError rather than a plain QuilloraError checks that the derived
        // type survives being stored.
        const auto wrapped = QuilloraAPIError::networkError(QuilloraAPIError::unauthorized());
        QCOMPARE(wrapped.errorCase(), QuilloraAPIError::Case::NetworkError);
        // The outer description nests the inner one after the "Network error: " prefix.
        QCOMPARE(wrapped.errorDescription(), QStringLiteral("Network error: Session expired. Please sign in again."));
        try {
            // Catching by QuilloraAPIError below succeeds only if the stored exception still has
            // that dynamic type.
            std::rethrow_exception(wrapped.underlyingError());
        } catch (const QuilloraAPIError &inner) {
            QCOMPARE(inner.errorCase(), QuilloraAPIError::Case::Unauthorized);
            // Returning here skips the QFAIL below. Reaching it means the rethrown exception did
            // not match QuilloraAPIError.
            return;
        } catch (...) {
        }
        QFAIL("the wrapped error did not come back as itself");
    }
};

// Runs the slots with a QCoreApplication and no GUI, which is all these decoder and error tests
// need.
QTEST_GUILESS_MAIN(TestCloudRecords)
#include "tst_cloudrecords.moc"
