/*
 * Builds the history window, a header with the stored count and Clear, a search bar, and a stacked
 * body showing either a scrolling list of rows or an empty-state page, and keeps it in step with
 * the HistoryViewModel it owns. The view model's signals drive the refresh methods: an item change
 * refreshes the header and list, the debounced query refreshes the list, and each query change
 * refreshes the field and empty texts. Rows are reused across refreshes by item equality and send
 * copy and delete straight to the view model. Every show asks the view model to load history.
 */
#include "app/history/HistoryWindow.h"

#include "app/history/HistoryStyle.h"
#include "app/history/HistorySymbols.h"
#include "platform/Pasteboard.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillora {

HistoryWindow::HistoryWindow(HistoryViewModel::Dependencies dependencies, HistoryItemRow::DelayedCall delayedCall,
                             QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      m_delayedCall(std::move(delayedCall)),
      m_viewModel(new HistoryViewModel(std::move(dependencies), this))
{
    setWindowTitle(tr("Transcription History"));
    // Closing destroys the window, its view model and rows; HistoryPanel's guarded pointer then
    // reads null and its next use builds a new window.
    setAttribute(Qt::WA_DeleteOnClose);
    // Its size is the smallest it gets: it may grow, never shrink below it.
    setMinimumSize(DefaultWidth, DefaultHeight);
    resize(DefaultWidth, DefaultHeight);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(buildSearchBar());
    layout->addWidget(insetDivider(20, 20));

    // Page 0 is the scroll area and page 1 the empty state; refreshList() picks the list as
    // widget(0), so this order of addWidget calls matters.
    m_body = new QStackedWidget(this);
    auto *scroll = new QScrollArea(m_body);
    m_list = scroll;
    scroll->setObjectName(QStringLiteral("historyList"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Clicking a row copies it; the keyboard stays with the search field.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_listPage = new QWidget;
    m_listPage->setObjectName(QStringLiteral("historyRows"));
    m_listPage->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(m_listPage);
    m_rowsLayout->setContentsMargins(0, 8, 0, 0);
    m_rowsLayout->setSpacing(1);
    scroll->setWidget(m_listPage);
    m_body->addWidget(scroll);
    m_emptyPage = buildEmptyState();
    m_body->addWidget(m_emptyPage);
    layout->addWidget(m_body, 1);

    // The count in the header covers all stored items, so it changes with the items and not with
    // the search.
    connect(m_viewModel, &HistoryViewModel::historyItemsChanged, this, [this] {
        refreshHeader();
        refreshList();
    });
    // The scroll position is reset only when the query differs from the one last listed; a refresh
    // for the same query keeps the place in the list.
    connect(m_viewModel, &HistoryViewModel::debouncedSearchQueryChanged, this, [this](const QString &query) {
        refreshList();
        // A new search shows its results from the first; the place in the list it leaves
        // belongs to other rows.
        if (query != m_listedQuery)
            m_list->verticalScrollBar()->setValue(0);
        m_listedQuery = query;
    });
    // The undebounced query: the clear button and the empty texts follow the field at once, while
    // the list waits for the debounce.
    connect(m_viewModel, &HistoryViewModel::searchQueryChanged, this, &HistoryWindow::refreshSearch);
    // Like a panel of the application: out of the way once the user works elsewhere, and
    // back as it was from the tray.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Hidden, not closed: the window, its search and its rows stay for the next showOrRaise().
        if (state != Qt::ApplicationActive && isVisible())
            hide();
    });

    // The starting state, before the view model emits anything.
    refreshHeader();
    refreshList();
    refreshSearch();
    // Typing goes to the search as soon as the window is up.
    m_search->setFocus();
}

QWidget *HistoryWindow::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 12);
    row->setSpacing(12);
    QLabel *symbol = HistorySymbols::label(HistorySymbols::Symbol::History, 22, HistoryStyle::blue(palette()), header);
    symbol->setObjectName(QStringLiteral("historySymbol"));
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(tr("History"), header);
    title->setFont(HistoryStyle::title());
    m_count = new QLabel(header);
    m_count->setObjectName(QStringLiteral("historyCount"));
    m_count->setFont(HistoryStyle::caption());
    HistoryStyle::setTextColor(m_count, HistoryStyle::secondary(palette()));
    titles->addWidget(title);
    titles->addWidget(m_count);
    row->addLayout(titles);
    row->addStretch();

    m_clear = new QToolButton(header);
    m_clear->setObjectName(QStringLiteral("historyClear"));
    m_clear->setText(tr("Clear"));
    m_clear->setToolTip(tr("Clear all history"));
    m_clear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // White at 12 pixels to sit on the red fill; the picture is made once, at the application's
    // pixel ratio.
    m_clear->setIcon(QIcon(HistorySymbols::tinted(HistorySymbols::Symbol::Trash, 12, Qt::white, qApp->devicePixelRatio())));
    m_clear->setIconSize(QSize(12, 12));
    m_clear->setFont(HistoryStyle::caption());
    m_clear->setCursor(Qt::PointingHandCursor);
    m_clear->setStyleSheet(QStringLiteral("QToolButton { color: white; background: %1; border: none; border-radius: 6px;"
                                          " padding: 6px 12px; }"
                                          "QToolButton:pressed { background: %2; }")
                               .arg(HistoryStyle::clearFill().name(), HistoryStyle::clearFill().darker(120).name()));
    // No confirmation: the button says what it does.
    connect(m_clear, &QToolButton::clicked, m_viewModel, &HistoryViewModel::clearAllHistory);
    row->addWidget(m_clear, 0, Qt::AlignVCenter);
    return header;
}

QWidget *HistoryWindow::buildSearchBar()
{
    auto *outer = new QWidget(this);
    auto *outerLayout = new QHBoxLayout(outer);
    outerLayout->setContentsMargins(20, 0, 20, 16);

    auto *bar = new QFrame(outer);
    bar->setObjectName(QStringLiteral("historySearchBar"));
    const QColor base = palette().color(QPalette::Base);
    // The frame draws the field's base colour and rounded border; the line edit inside is
    // transparent so that colour shows through it.
    bar->setStyleSheet(QStringLiteral("QFrame#historySearchBar { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(base.name(QColor::HexArgb),
                                HistoryStyle::faded(QColor(Qt::gray), 0.2).name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    const QColor secondary = HistoryStyle::secondary(palette());
    QLabel *symbol = HistorySymbols::label(HistorySymbols::Symbol::Search, 14, secondary, bar);
    symbol->setObjectName(QStringLiteral("historySearchSymbol"));
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    m_search = new QLineEdit(bar);
    m_search->setObjectName(QStringLiteral("historySearch"));
    m_search->setPlaceholderText(tr("Search transcriptions..."));
    m_search->setFrame(false);
    m_search->setFont(HistoryStyle::body());
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    QPalette searchPalette = m_search->palette();
    searchPalette.setColor(QPalette::PlaceholderText, secondary);
    m_search->setPalette(searchPalette);
    // textEdited fires only for the user's edits, so the setText() in refreshSearch() does not
    // feed back into setSearchQuery().
    connect(m_search, &QLineEdit::textEdited, m_viewModel, &HistoryViewModel::setSearchQuery);
    row->addWidget(m_search, 1);

    m_clearSearch = new QToolButton(bar);
    m_clearSearch->setObjectName(QStringLiteral("historyClearSearch"));
    m_clearSearch->setIcon(QIcon(HistorySymbols::tinted(HistorySymbols::Symbol::ClearSearch, 14, secondary, qApp->devicePixelRatio())));
    m_clearSearch->setIconSize(QSize(14, 14));
    m_clearSearch->setCursor(Qt::ArrowCursor);
    m_clearSearch->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    // Empties the query in the view model; its searchQueryChanged then empties the field and hides
    // this button through refreshSearch().
    connect(m_clearSearch, &QToolButton::clicked, this, [this] { m_viewModel->setSearchQuery(QString()); });
    row->addWidget(m_clearSearch, 0, Qt::AlignVCenter);

    outerLayout->addWidget(bar);
    return outer;
}

QWidget *HistoryWindow::buildEmptyState()
{
    // Without a parent here; adding it to the stacked widget gives it one.
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setSpacing(16);
    column->addStretch();
    const QColor secondary = HistoryStyle::secondary(palette());
    QLabel *symbol = HistorySymbols::label(HistorySymbols::Symbol::NoHistory, 48, secondary, page);
    symbol->setObjectName(QStringLiteral("historyEmptySymbol"));
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    m_emptyTitle = new QLabel(page);
    m_emptyTitle->setObjectName(QStringLiteral("historyEmptyTitle"));
    m_emptyTitle->setFont(HistoryStyle::title());
    m_emptyTitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_emptyTitle);
    m_emptySubtitle = new QLabel(page);
    m_emptySubtitle->setObjectName(QStringLiteral("historyEmptySubtitle"));
    m_emptySubtitle->setFont(HistoryStyle::body());
    m_emptySubtitle->setAlignment(Qt::AlignHCenter);
    m_emptySubtitle->setWordWrap(true);
    HistoryStyle::setTextColor(m_emptySubtitle, secondary);
    column->addWidget(m_emptySubtitle);
    column->addStretch();
    return page;
}

QWidget *HistoryWindow::insetDivider(int leading, int trailing)
{
    // Without a parent; the layout it is added to puts it under that layout's widget.
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(leading, 0, trailing, 0);
    auto *line = new QFrame(holder);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }")
                            .arg(HistoryStyle::faded(QColor(Qt::gray), 0.3).name(QColor::HexArgb)));
    layout->addWidget(line);
    return holder;
}

HistoryItemRow *HistoryWindow::makeRow(const HistoryItem &item)
{
    // A delete or copy goes straight to the view model; a change to the items comes back through
    // historyItemsChanged and refreshList().
    auto *row = new HistoryItemRow(item, m_delayedCall, m_listPage);
    connect(row, &HistoryItemRow::copyRequested, m_viewModel, &HistoryViewModel::copyToClipboard);
    connect(row, &HistoryItemRow::deleteRequested, m_viewModel, &HistoryViewModel::deleteItem);
    return row;
}

void HistoryWindow::refreshHeader()
{
    // All stored items, whatever the search shows.
    const qsizetype stored = m_viewModel->historyItems().size();
    m_count->setText(tr("%1 transcriptions").arg(stored));
    // Nothing stored: no Clear button.
    m_clear->setVisible(stored > 0);
}

void HistoryWindow::refreshList()
{
    const QList<HistoryItem> items = m_viewModel->filteredItems();

    // A row that is still listed stays (with its "Copied" and hover state); the others go
    // once the event that removed them is over, as it may come from their own button.
    QList<HistoryItemRow *> previous = m_rows;
    QList<HistoryItemRow *> rows;
    rows.reserve(items.size());
    for (const HistoryItem &item : items) {
        // Matching is by item equality, and a matched row leaves `previous`, so equal items each
        // claim a row of their own, first come first served.
        const auto kept = std::find_if(previous.begin(), previous.end(),
                                       [&](const HistoryItemRow *row) { return row->item() == item; });
        if (kept != previous.end()) {
            rows.append(*kept);
            previous.erase(kept);
        } else {
            rows.append(makeRow(item));
        }
    }
    // Hidden at once so it disappears now; deleteLater() because the delete may come from this
    // row's own button, whose signal is still being handled.
    for (HistoryItemRow *gone : previous) {
        gone->hide();
        gone->deleteLater();
    }
    // Deleting a layout item leaves its widget alive, so kept rows survive; the old trailing
    // stretch goes with it. Dividers are widgets and are deleted next.
    while (QLayoutItem *entry = m_rowsLayout->takeAt(0))
        delete entry;
    qDeleteAll(m_dividers);
    m_dividers.clear();

    // Rows alternate with dividers: three rows give row, divider, row, divider, row, then the
    // stretch.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        m_rowsLayout->addWidget(rows.at(i));
        rows.at(i)->show();
        // Between rows only, starting where the icon ends.
        if (i + 1 < rows.size()) {
            QWidget *divider = insetDivider(60, 0);
            m_dividers.append(divider);
            m_rowsLayout->addWidget(divider);
        }
    }
    // The trailing stretch keeps a short list packed at the top instead of spread over the page.
    m_rowsLayout->addStretch();
    m_rows = rows;
    m_body->setCurrentWidget(rows.isEmpty() ? m_emptyPage : m_body->widget(0));
    // Keeps the empty page's texts in step with the field after every list change.
    refreshSearch();
}

void HistoryWindow::refreshSearch()
{
    const QString &query = m_viewModel->searchQuery();
    // Set only when different: setText() moves the cursor to the end, which would jump it on each
    // keystroke the user types.
    if (m_search->text() != query)
        m_search->setText(query);
    m_clearSearch->setVisible(!query.isEmpty());
    // By the text in the field, not the one filtering: right after the field is emptied an
    // empty result reads as an empty history.
    m_emptyTitle->setText(query.isEmpty() ? tr("No History Yet") : tr("No Results"));
    m_emptySubtitle->setText(query.isEmpty() ? tr("Your transcription history will appear here")
                                             : tr("Try a different search term"));
}

void HistoryWindow::showEvent(QShowEvent *event)
{
    // On every show, also after the window was hidden, so items added in the meantime are listed.
    m_viewModel->loadHistory();
    QWidget::showEvent(event);
}

} // namespace quillora
