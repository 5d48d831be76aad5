#include "viewmodels/HistoryViewModel.h"

#include "foundation/QtRestartableTimer.h"
#include "foundation/TextSearch.h"
#include "foundation/UserDefaults.h"
#include "platform/Pasteboard.h"
#include "platform/SystemBackends.h"
#include "services/logging/Logger.h"

namespace quillora {

HistoryViewModel::Dependencies HistoryViewModel::Dependencies::system()
{
    Dependencies dependencies;
    dependencies.defaults = &UserDefaults::standard();
    dependencies.pasteboard = SystemBackends::clipboard();
    return dependencies;
}

HistoryViewModel::HistoryViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_historyService(*dependencies.defaults),
      m_pasteboard(std::move(dependencies.pasteboard)),
      m_debounceTimer(std::move(dependencies.debounceTimer))
{
    if (!m_debounceTimer)
        m_debounceTimer = std::make_unique<QtRestartableTimer>();
    m_historyItems = m_historyService.loadHistory();

    // The store posts on the main thread and the handler runs inside the post. The center
    // holds this object weakly, and the destructor removes the observer before any member goes.
    m_historyObserver = NotificationCenter::defaultCenter().addObserver(
        this, HistoryService::historyDidUpdate(), [this](const Notification &) { setHistoryItems(m_historyService.loadHistory()); });

    m_debounceTimer->onTimeout = [this] { setDebouncedSearchQuery(m_searchQuery); };
    // The current text counts as the first value, as every later one does.
    m_debounceTimer->start(searchDebounce);
}

HistoryViewModel::~HistoryViewModel()
{
    NotificationCenter::defaultCenter().removeObserver(m_historyObserver);
}

void HistoryViewModel::setSearchQuery(const QString &query)
{
    m_searchQuery = query;
    Q_EMIT searchQueryChanged(query);
    m_debounceTimer->start(searchDebounce);
}

void HistoryViewModel::setDebouncedSearchQuery(const QString &query)
{
    m_debouncedSearchQuery = query;
    Q_EMIT debouncedSearchQueryChanged(query);
}

void HistoryViewModel::setHistoryItems(QList<HistoryItem> items)
{
    m_historyItems = std::move(items);
    Q_EMIT historyItemsChanged();
}

QString HistoryViewModel::displayedText(const HistoryItem &item)
{
    return item.translatedText.value_or(item.originalText);
}

QList<HistoryItem> HistoryViewModel::filteredItems() const
{
    if (m_debouncedSearchQuery.isEmpty())
        return m_historyItems;
    QList<HistoryItem> matches;
    for (const HistoryItem &item : m_historyItems) {
        if (containsIgnoringCase(displayedText(item), m_debouncedSearchQuery)
            || containsIgnoringCase(item.originalText, m_debouncedSearchQuery))
            matches.append(item);
    }
    return matches;
}

void HistoryViewModel::loadHistory()
{
    setHistoryItems(m_historyService.loadHistory());
}

void HistoryViewModel::deleteItem(const HistoryItem &item)
{
    // The store's notification reloads once already; the direct reload keeps this call's
    // result independent of who observes.
    m_historyService.deleteItem(item.id);
    loadHistory();
}

void HistoryViewModel::clearAllHistory()
{
    m_historyService.clearHistory();
    loadHistory();
}

void HistoryViewModel::copyToClipboard(const HistoryItem &item)
{
    const QString text = displayedText(item);
    m_pasteboard->clearContents();
    m_pasteboard->setString(text);
    // Through the logger, like the other dictated text: a session-started app's standard
    // output ends up in the journal without subsystem or level.
    Logger::shared().generalLogger.debug(QStringLiteral("📋 Copied to clipboard: '") + text + QLatin1Char('\''));
}

} // namespace quillora
