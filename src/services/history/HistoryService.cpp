#include "services/history/HistoryService.h"

#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "services/logging/Logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <optional>

namespace quillora {

namespace {
constexpr qsizetype MaxItems = 100;

// A kept value as text to search: JSON for a list or a map (a hand edit), else as it is.
QByteArray searchableText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QVariantMap:
        return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
    default:
        return value.toString().toUtf8();
    }
}

// What marks the item in text that cannot be read entry by entry: its id in either letter
// case, or one of its texts as a whole JSON string.
struct ItemTraces {
    QByteArray id;
    QList<QByteArray> texts;

    ItemTraces(const QUuid &item, const QStringList &itemTexts)
        : id(item.toString(QUuid::WithoutBraces).toLatin1().toLower())
    {
        for (const QString &text : itemTexts) {
            if (text.isEmpty())
                continue;
            // ["text"] less its brackets: the text quoted and escaped as JSON writes it.
            const QByteArray list = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
            texts.append(list.mid(1, list.size() - 2));
        }
    }

    bool foundIn(const QByteArray &bytes) const
    {
        if (bytes.toLower().contains(id))
            return true;
        return std::any_of(texts.cbegin(), texts.cend(), [&bytes](const QByteArray &text) { return bytes.contains(text); });
    }
};

// Whether a list entry is the item: by its id, or by its traces when it has no readable id.
bool isEntryOf(const QJsonValue &entry, const QUuid &id, const ItemTraces &traces)
{
    const QUuid entryId(entry.toObject().value(QStringLiteral("id")).toString());
    if (!entryId.isNull())
        return entryId == id;
    return traces.foundIn(QJsonDocument(QJsonArray{entry}).toJson(QJsonDocument::Compact));
}

// A kept value that is a JSON list (as binary data or text), or nothing.
std::optional<QJsonArray> keptList(const QVariant &value)
{
    if (value.typeId() != QMetaType::QByteArray && value.typeId() != QMetaType::QString)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(searchableText(value), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array();
}

// Takes the item out of the kept values. `texts`: its texts where they are known; the copies
// found in the lists add theirs.
void removeFromKept(QVariantList &kept, const QUuid &id, QStringList texts)
{
    for (const QVariant &value : std::as_const(kept)) {
        if (const std::optional<QJsonArray> list = keptList(value)) {
            for (const QJsonValue &entry : *list) {
                const QJsonObject object = entry.toObject();
                if (QUuid(object.value(QStringLiteral("id")).toString()) == id)
                    texts << object.value(QStringLiteral("originalText")).toString()
                          << object.value(QStringLiteral("translatedText")).toString();
            }
        }
    }
    const ItemTraces traces(id, texts);
    for (auto it = kept.begin(); it != kept.end();) {
        std::optional<QJsonArray> list = keptList(*it);
        if (!list) {
            // Cut short or of another type: nothing can be taken out of it alone.
            if (traces.foundIn(searchableText(*it)))
                it = kept.erase(it);
            else
                ++it;
            continue;
        }
        const qsizetype before = list->size();
        for (qsizetype i = list->size() - 1; i >= 0; --i) {
            if (isEntryOf(list->at(i), id, traces))
                list->removeAt(i);
        }
        if (list->isEmpty()) {
            it = kept.erase(it);
            continue;
        }
        if (list->size() != before) {
            const QByteArray rest = QJsonDocument(*list).toJson(QJsonDocument::Compact);
            *it = it->typeId() == QMetaType::QByteArray ? QVariant(rest) : QVariant(QString::fromUtf8(rest));
        }
        ++it;
    }
}
} // namespace

const QString &HistoryService::historyDidUpdate()
{
    static const QString name = QStringLiteral("QuilloraHistoryDidUpdate");
    return name;
}

const QString &HistoryService::backupKey()
{
    static const QString key = QStringLiteral("QuilloraTranscriptionHistoryUnreadable");
    return key;
}

HistoryService::HistoryService() : HistoryService(UserDefaults::standard()) {}

HistoryService::HistoryService(UserDefaults &defaults) : m_defaults(defaults) {}

HistoryService::Loaded HistoryService::load()
{
    const QVariant stored = m_defaults.value(userDefaultsKey);
    if (!stored.isValid())
        return {};
    // A value of another type (a hand edit) counts as absent, but is kept before a write
    // replaces it.
    if (stored.typeId() != QMetaType::QByteArray)
        return {{}, stored};
    const QByteArray bytes = stored.toByteArray();
    const LogHandle &log = Logger::shared().generalLogger;

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        log.error(QStringLiteral("Failed to decode history: ")
                  + (parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("the stored value is not a list")));
        return {{}, bytes};
    }
    // Entry by entry: one unreadable entry must not cost the others.
    Loaded loaded;
    const QJsonArray array = document.array();
    int skipped = 0;
    QString firstError;
    for (const QJsonValue &entry : array) {
        QString error;
        if (std::optional<HistoryItem> item = HistoryItem::fromJson(entry, &error)) {
            loaded.items.append(std::move(*item));
        } else if (skipped++ == 0) {
            firstError = error;
        }
    }
    if (skipped > 0) {
        log.error(QStringLiteral("Failed to decode history: %1 of %2 entries skipped, the first because %3")
                      .arg(skipped)
                      .arg(array.size())
                      .arg(firstError));
        loaded.unreadable = bytes;
    }
    return loaded;
}

QList<HistoryItem> HistoryService::loadHistory()
{
    return load().items;
}

void HistoryService::store(const Loaded &loaded, const QList<HistoryItem> &items, const QString &doneMessage,
                           const QUuid &deleted)
{
    const LogHandle &log = Logger::shared().generalLogger;
    // The backups and the new list reach the file in one write.
    const UserDefaults::Batch batch(m_defaults);
    const QVariantList before = backups();
    QVariantList kept = before;
    const bool keeping = loaded.unreadable && !kept.contains(*loaded.unreadable);
    if (keeping) {
        kept.append(*loaded.unreadable);
        if (kept.size() > MaxBackups)
            kept.remove(0, kept.size() - MaxBackups);
    }
    if (!deleted.isNull()) {
        QStringList texts;
        for (const HistoryItem &item : loaded.items) {
            if (item.id == deleted)
                texts << item.originalText << item.translatedText.value_or(QString());
        }
        // Deleted means deleted: also where it is kept from an unreadable list.
        removeFromKept(kept, deleted, texts);
    }
    if (kept != before)
        storeBackups(kept);
    if (keeping && kept.contains(*loaded.unreadable))
        log.notice(QStringLiteral("⚠️ History: the stored list could not be read in full; it is kept under \"")
                   + backupKey() + QStringLiteral("\""));
    QJsonArray array;
    for (const HistoryItem &item : items)
        array.append(item.toJson());
    m_defaults.setValue(userDefaultsKey, QJsonDocument(array).toJson(QJsonDocument::Compact));
    log.debug(doneMessage);
}

QVariantList HistoryService::backups() const
{
    const QVariant stored = m_defaults.value(backupKey());
    // Earlier builds kept one value, not a list.
    if (stored.typeId() == QMetaType::QVariantList)
        return stored.toList();
    return stored.isValid() ? QVariantList{stored} : QVariantList{};
}

void HistoryService::storeBackups(const QVariantList &backups)
{
    if (backups.isEmpty())
        m_defaults.remove(backupKey());
    else
        m_defaults.setValue(backupKey(), backups);
}

void HistoryService::addItem(const HistoryItem &item)
{
    // The record is there at once; the file follows on the writer thread, so the dictation
    // that recorded it never waits for the disk.
    const UserDefaults::InBackground background(m_defaults);
    const Loaded loaded = load();
    QList<HistoryItem> items = loaded.items;
    items.prepend(item);
    if (items.size() > MaxItems)
        items.resize(MaxItems);
    store(loaded, items, QStringLiteral("💾 History: %1 items").arg(items.size()));
    NotificationCenter::defaultCenter().post(historyDidUpdate());
}

void HistoryService::deleteItem(const QUuid &id)
{
    const UserDefaults::InBackground background(m_defaults);
    const Loaded loaded = load();
    QList<HistoryItem> items = loaded.items;
    items.removeIf([&id](const HistoryItem &item) { return item.id == id; });
    store(loaded, items, QStringLiteral("🗑️ Item deleted"), id);
    NotificationCenter::defaultCenter().post(historyDidUpdate());
}

void HistoryService::clearHistory()
{
    // Every transcript goes, those kept from an unreadable list included.
    const UserDefaults::InBackground background(m_defaults);
    const UserDefaults::Batch batch(m_defaults);
    m_defaults.remove(userDefaultsKey);
    m_defaults.remove(backupKey());
    Logger::shared().generalLogger.info(QStringLiteral("🗑️ History cleared"));
    NotificationCenter::defaultCenter().post(historyDidUpdate());
}

} // namespace quillora
