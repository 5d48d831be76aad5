#pragma once

#include "foundation/NotificationCenter.h"
#include "foundation/RestartableTimer.h"
#include "services/history/HistoryItem.h"
#include "services/history/HistoryService.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

namespace quillora {

class Pasteboard;
class UserDefaults;

// The state behind one history window: the stored items, the search text as typed, a calmed
// copy of it that drives the filter, and the window's actions. Reloads whenever the history
// store announces a change. Main thread only, teardown included.
class HistoryViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<quillora::HistoryItem> historyItems READ historyItems NOTIFY historyItemsChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(QString debouncedSearchQuery READ debouncedSearchQuery NOTIFY debouncedSearchQueryChanged)

public:
    // How long the search text must stay unchanged before it filters.
    static constexpr std::chrono::milliseconds searchDebounce{250};

    struct Dependencies {
        // The domain of the history store; not owned, must outlive the view model.
        UserDefaults *defaults = nullptr;
        std::unique_ptr<Pasteboard> pasteboard;
        // Calms the search text; null: a Qt timer.
        std::unique_ptr<RestartableTimer> debounceTimer;

        // The standard user defaults and the desktop's clipboard.
        static Dependencies system();
    };

    explicit HistoryViewModel(Dependencies dependencies, QObject *parent = nullptr);
    ~HistoryViewModel() override;

    // The stored history, newest first, as last loaded.
    const QList<HistoryItem> &historyItems() const { return m_historyItems; }
    const QString &searchQuery() const { return m_searchQuery; }
    // Every assignment restarts the quiet period, also an unchanged value.
    void setSearchQuery(const QString &query);
    const QString &debouncedSearchQuery() const { return m_debouncedSearchQuery; }

    // What the window lists: the items whose displayed text or original text contains the
    // calmed search text, ignoring letter case (not accents); all items while it is empty.
    // Computed afresh on every call.
    QList<HistoryItem> filteredItems() const;

    void loadHistory();
    void deleteItem(const HistoryItem &item);
    void clearAllHistory();
    // Puts the item's displayed text (its translation, else its original) on the clipboard.
    void copyToClipboard(const HistoryItem &item);

    // The text a row shows for `item`: its translation when it has one, else its original.
    static QString displayedText(const HistoryItem &item);

Q_SIGNALS:
    void historyItemsChanged();
    void searchQueryChanged(const QString &query);
    void debouncedSearchQueryChanged(const QString &query);

private:
    void setHistoryItems(QList<HistoryItem> items);
    void setDebouncedSearchQuery(const QString &query);

    QList<HistoryItem> m_historyItems;
    QString m_searchQuery;
    QString m_debouncedSearchQuery;
    HistoryService m_historyService;
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<RestartableTimer> m_debounceTimer;
    NotificationCenter::Token m_historyObserver = 0;
};

} // namespace quillora
