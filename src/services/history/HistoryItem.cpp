/*
 * Builds, dates and converts history items. create gives a new item a random UUID and the current
 * time as seconds past the 2001 reference date, and date and timestampFrom convert between that
 * number and a QDateTime at millisecond precision. toJson writes optional texts only when they are
 * set. fromJson rejects an entry whose required key is missing, whose value has the wrong type or
 * whose id is not in UUID form.
 */
#include "services/history/HistoryItem.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace quillora {

namespace {
// The reference date of the stored timestamps.
const QDateTime ReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

// An unset optional gets no key at all rather than a null, so fromJson reads it back as unset.
void putOptional(QJsonObject &object, const char *key, const std::optional<QString> &value)
{
    if (value)
        object.insert(QLatin1String(key), *value);
}

// Reads one key; false with `error` set when it is present with the wrong type, or missing
// and required.
bool readString(const QJsonObject &object, const char *key, bool required, std::optional<QString> &out, QString *error)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Missing and null count alike: an optional key stays unset and the read succeeds, while a
    // required one fails.
    if (value.isUndefined() || value.isNull()) {
        if (required && error)
            *error = QStringLiteral("the key \"%1\" is missing").arg(QLatin1String(key));
        return !required;
    }
    if (!value.isString()) {
        if (error)
            *error = QStringLiteral("\"%1\" is not a string").arg(QLatin1String(key));
        return false;
    }
    out = value.toString();
    return true;
}
} // namespace

HistoryItem HistoryItem::create(QString originalText, std::optional<QString> translatedText, bool wasTranslated,
                                std::optional<QString> sourceLanguage, std::optional<QString> targetLanguage)
{
    return HistoryItem{QUuid::createUuid(),
                       std::move(originalText),
                       std::move(translatedText),
                       timestampFrom(QDateTime::currentDateTimeUtc()),
                       wasTranslated,
                       std::move(sourceLanguage),
                       std::move(targetLanguage)};
}

QDateTime HistoryItem::date() const
{
    // Seconds to milliseconds, rounded to the nearest: 12.3456 becomes 12345.6, then 12346 ms
    // after the reference date.
    return ReferenceDate.addMSecs(qint64(std::llround(timestamp * 1000.0)));
}

double HistoryItem::timestampFrom(const QDateTime &date)
{
    // The millisecond difference is divided by 1000, so one minute past the reference date gives
    // 60.0.
    return double(ReferenceDate.msecsTo(date)) / 1000.0;
}

QJsonObject HistoryItem::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("originalText"), originalText},
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("wasTranslated"), wasTranslated},
    };
    putOptional(object, "translatedText", translatedText);
    putOptional(object, "sourceLanguage", sourceLanguage);
    putOptional(object, "targetLanguage", targetLanguage);
    return object;
}

std::optional<HistoryItem> HistoryItem::fromJson(const QJsonValue &value, QString *error)
{
    if (!value.isObject()) {
        if (error)
            *error = QStringLiteral("an entry is not an object");
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    HistoryItem item;
    std::optional<QString> idText;
    std::optional<QString> original;
    // The chain stops at the first failed read, so `error` names only the first bad key, in this
    // order.
    if (!readString(object, "id", true, idText, error) || !readString(object, "originalText", true, original, error)
        || !readString(object, "translatedText", false, item.translatedText, error)
        || !readString(object, "sourceLanguage", false, item.sourceLanguage, error)
        || !readString(object, "targetLanguage", false, item.targetLanguage, error))
        return std::nullopt;
    // Exactly the 8-4-4-4-12 form, in either letter case.
    static const QRegularExpression uuidForm(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // The form is checked before QUuid::fromString, which returns a null QUuid for text it cannot
    // parse.
    if (!uuidForm.match(*idText).hasMatch()) {
        if (error)
            *error = QStringLiteral("\"id\" is not a UUID");
        return std::nullopt;
    }
    item.id = QUuid::fromString(*idText);
    item.originalText = *original;
    const QJsonValue timestamp = object.value(QLatin1String("timestamp"));
    // isDouble holds for every JSON number, integers included; a null or a string gets the "not a
    // number" message.
    if (!timestamp.isDouble()) {
        if (error)
            *error = timestamp.isUndefined() ? QStringLiteral("the key \"timestamp\" is missing")
                                             : QStringLiteral("\"timestamp\" is not a number");
        return std::nullopt;
    }
    item.timestamp = timestamp.toDouble();
    const QJsonValue flag = object.value(QLatin1String("wasTranslated"));
    // Only a JSON boolean passes; 0, 1 or the string "true" are rejected.
    if (!flag.isBool()) {
        if (error)
            *error = flag.isUndefined() ? QStringLiteral("the key \"wasTranslated\" is missing")
                                        : QStringLiteral("\"wasTranslated\" is not true or false");
        return std::nullopt;
    }
    item.wasTranslated = flag.toBool();
    return item;
}

} // namespace quillora
