#pragma once

#include "services/history/HistoryItem.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace quillora {

class UserDefaults;

// The local history: one JSON array (UTF-8 bytes, stored as binary data) under one
// user-defaults key, newest first, at most 100 items. No state of its own: every instance
// reads and writes the same stored value and posts historyDidUpdate after each change.
// Main thread only.
class HistoryService final {
public:
    static const QString &historyDidUpdate();
    // Where a stored value that could not be read in full is kept before it is replaced.
    static const QString &backupKey();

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
        // The stored bytes when some or all of them could not be read.
        std::optional<QByteArray> unreadable;
    };
    Loaded load();
    // Writes `items`, first keeping a stored value that did not read in full.
    void store(const Loaded &loaded, const QList<HistoryItem> &items, const QString &doneMessage);

    UserDefaults &m_defaults;
};

} // namespace quillora
