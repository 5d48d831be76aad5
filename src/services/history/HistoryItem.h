#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillora {

// One finished dictation or text translation. A plain value; JSON keys equal the field names.
struct HistoryItem {
    QUuid id;
    QString originalText;
    std::optional<QString> translatedText;
    // Seconds since 2001-01-01 00:00:00 UTC, as stored (kept as the number so a value read
    // back compares equal to the one written).
    double timestamp = 0;
    bool wasTranslated = false;
    std::optional<QString> sourceLanguage;
    std::optional<QString> targetLanguage;

    // A new item: fresh random id, stamped now.
    static HistoryItem create(QString originalText, std::optional<QString> translatedText, bool wasTranslated,
                              std::optional<QString> sourceLanguage, std::optional<QString> targetLanguage);

    QDateTime date() const;
    static double timestampFrom(const QDateTime &date);

    QJsonObject toJson() const;
    // Nothing, with `error` set, when a required key is missing, a value has the wrong type
    // or the id is not a UUID. Unknown keys are ignored; null optionals are absent.
    static std::optional<HistoryItem> fromJson(const QJsonValue &value, QString *error = nullptr);

    friend bool operator==(const HistoryItem &, const HistoryItem &) = default;
};

} // namespace quillora
