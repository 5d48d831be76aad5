#pragma once

#include "services/history/HistoryItem.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <optional>

namespace quillora {

class UserDefaults;

// The local history: one JSON array (UTF-8 bytes, stored as binary data) under one
// user-defaults key, newest first, at most 100 items. No state of its own: every instance
// reads and writes the same stored value and posts historyDidUpdate after each change.
// Main thread only.
class HistoryService final {
public:
    static const QString &historyDidUpdate();
    // Where a stored value that could not be read in full (or was of another type) is kept
    // before it is replaced: a list of such values, oldest first, each kept once.
    static const QString &backupKey();
    static constexpr qsizetype MaxBackups = 5;

    HistoryService();
    explicit HistoryService(UserDefaults &defaults);

    const QString userDefaultsKey = QStringLiteral("QuilloraTranscriptionHistory");

    void addItem(const HistoryItem &item);
    QList<HistoryItem> loadHistory();
    void deleteItem(const QUuid &id);
    void clearHistory();

private:
    struct Loaded {
        QList<HistoryItem> items;
        // The stored value when some or all of it could not be read.
        std::optional<QVariant> unreadable;
    };
    Loaded load();
    // Writes `items`, first keeping a stored value that did not read in full. With `deleted`,
    // that item goes from the kept values too (the one kept now included): out of each JSON
    // list entry by entry; a value that is no list and holds its id or its text goes whole.
    void store(const Loaded &loaded, const QList<HistoryItem> &items, const QString &doneMessage,
               const QUuid &deleted = {});
    QVariantList backups() const;
    void storeBackups(const QVariantList &backups);

    UserDefaults &m_defaults;
};

} // namespace quillora
