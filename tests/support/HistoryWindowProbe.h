#pragma once

#include "app/history/HistoryItemRow.h"
#include "app/history/HistoryWindow.h"
#include "app/history/TwoLineText.h"

#include <QLabel>
#include <QStackedWidget>
#include <QStringList>

namespace quillora::test {

// The main texts of the history window's rows, top to bottom.
inline QStringList rowTexts(const HistoryWindow &window)
{
    QStringList texts;
    for (const HistoryItemRow *row : window.rows())
        texts << row->findChild<TwoLineText *>(QStringLiteral("rowText"))->text();
    return texts;
}

// The title of the empty state while the window shows it, else nothing.
inline QString shownEmptyTitle(const HistoryWindow &window)
{
    const auto *body = window.findChild<QStackedWidget *>();
    const auto *title = body ? body->currentWidget()->findChild<QLabel *>(QStringLiteral("historyEmptyTitle")) : nullptr;
    return title ? title->text() : QString();
}

} // namespace quillora::test
