#include "services/history/HistoryService.h"

#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "services/logging/Logger.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillora {

namespace {
constexpr qsizetype MaxItems = 100;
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

void HistoryService::store(const Loaded &loaded, const QList<HistoryItem> &items, const QString &doneMessage)
{
    const LogHandle &log = Logger::shared().generalLogger;
    // The backup and the new list reach the file in one write.
    const UserDefaults::Batch batch(m_defaults);
    if (loaded.unreadable) {
        QVariantList kept = backups();
        if (!kept.contains(*loaded.unreadable)) {
            kept.append(*loaded.unreadable);
            if (kept.size() > MaxBackups)
                kept.remove(0, kept.size() - MaxBackups);
            storeBackups(kept);
            log.notice(QStringLiteral("⚠️ History: the stored list could not be read in full; it is kept under \"")
                       + backupKey() + QStringLiteral("\""));
        }
    }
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

void HistoryService::deleteFromBackups(const QUuid &id)
{
    if (id.isNull())
        return;
    QVariantList kept = backups();
    bool changed = false;
    for (auto it = kept.begin(); it != kept.end();) {
        const bool binary = it->typeId() == QMetaType::QByteArray;
        const QByteArray bytes = binary ? it->toByteArray() : it->toString().toUtf8();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) {
            ++it;
            continue;
        }
        QJsonArray array = document.array();
        const qsizetype before = array.size();
        for (qsizetype i = array.size() - 1; i >= 0; --i) {
            if (QUuid(array.at(i).toObject().value(QStringLiteral("id")).toString()) == id)
                array.removeAt(i);
        }
        if (array.size() == before) {
            ++it;
            continue;
        }
        changed = true;
        if (array.isEmpty()) {
            it = kept.erase(it);
            continue;
        }
        const QByteArray rest = QJsonDocument(array).toJson(QJsonDocument::Compact);
        *it = binary ? QVariant(rest) : QVariant(QString::fromUtf8(rest));
        ++it;
    }
    if (changed)
        storeBackups(kept);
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
    const UserDefaults::Batch batch(m_defaults);
    store(loaded, items, QStringLiteral("🗑️ Item deleted"));
    // Also where it is kept from an earlier unreadable list: deleted means deleted.
    deleteFromBackups(id);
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
