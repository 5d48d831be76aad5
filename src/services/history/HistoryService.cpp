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
    // A value of another type counts as absent.
    if (stored.typeId() != QMetaType::QByteArray)
        return {};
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
    if (loaded.unreadable && m_defaults.value(backupKey()) != QVariant(*loaded.unreadable)) {
        m_defaults.setValue(backupKey(), *loaded.unreadable);
        log.notice(QStringLiteral("⚠️ History: the stored list could not be read in full; it is kept under \"")
                   + backupKey() + QStringLiteral("\""));
    }
    QJsonArray array;
    for (const HistoryItem &item : items)
        array.append(item.toJson());
    m_defaults.setValue(userDefaultsKey, QJsonDocument(array).toJson(QJsonDocument::Compact));
    log.debug(doneMessage);
}

void HistoryService::addItem(const HistoryItem &item)
{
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
    const Loaded loaded = load();
    QList<HistoryItem> items = loaded.items;
    items.removeIf([&id](const HistoryItem &item) { return item.id == id; });
    store(loaded, items, QStringLiteral("🗑️ Item deleted"));
    NotificationCenter::defaultCenter().post(historyDidUpdate());
}

void HistoryService::clearHistory()
{
    m_defaults.remove(userDefaultsKey);
    Logger::shared().generalLogger.info(QStringLiteral("🗑️ History cleared"));
    NotificationCenter::defaultCenter().post(historyDidUpdate());
}

} // namespace quillora
