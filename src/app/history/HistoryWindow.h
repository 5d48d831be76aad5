#pragma once

#include "app/history/HistoryItemRow.h"
#include "viewmodels/HistoryViewModel.h"

#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace quillora {

// The history window: a count of the stored items with a button that clears them all, a
// search field, and the items found (or a note that there are none). A tool window that
// stays above the others and hides when another application takes the focus. It owns its
// view model, so every window has its own search. Main thread only.
class HistoryWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int DefaultWidth = 650;
    static constexpr int DefaultHeight = 550;

    // `delayedCall` takes the rows' "Copied" away again; null: a Qt timer.
    explicit HistoryWindow(HistoryViewModel::Dependencies dependencies, HistoryItemRow::DelayedCall delayedCall = {},
                           QWidget *parent = nullptr);

    HistoryViewModel &viewModel() { return *m_viewModel; }
    // The rows listed, top to bottom.
    const QList<HistoryItemRow *> &rows() const { return m_rows; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildSearchBar();
    QWidget *buildEmptyState();
    QWidget *insetDivider(int leading, int trailing);
    HistoryItemRow *makeRow(const HistoryItem &item);
    void refreshHeader();
    void refreshList();
    void refreshSearch();

    HistoryItemRow::DelayedCall m_delayedCall;
    HistoryViewModel *m_viewModel;
    QLabel *m_count = nullptr;
    QToolButton *m_clear = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clearSearch = nullptr;
    QStackedWidget *m_body = nullptr;
    QScrollArea *m_list = nullptr;
    // The search whose results the list shows.
    QString m_listedQuery;
    QWidget *m_listPage = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QWidget *m_emptyPage = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptySubtitle = nullptr;
    QList<HistoryItemRow *> m_rows;
    QList<QWidget *> m_dividers;
};

} // namespace quillora
