#pragma once

#include "app/history/HistoryItemRow.h"
#include "viewmodels/HistoryViewModel.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace quillora {

class HistoryWindow;

// Opens the history window for the tray menu's History entry: one window at a time, which
// the entry brings forward (shown again after it hid) rather than opening another.
// Closing the window ends it and its search; the next use opens a fresh one.
class HistoryPanel final : public QObject {
    Q_OBJECT
public:
    // What a new window's view model is built from.
    using Dependencies = std::function<HistoryViewModel::Dependencies()>;

    // `dependencies` null: the standard settings and the desktop's clipboard.
    explicit HistoryPanel(Dependencies dependencies = {}, HistoryItemRow::DelayedCall delayedCall = {},
                          QObject *parent = nullptr);
    // Closes the window it opened.
    ~HistoryPanel() override;

    // Shows the window, centred on the primary screen when it is new, above the others and
    // active. Without a screen nothing is shown and the result is null.
    HistoryWindow *showOrRaise();
    // The window while it exists (also while hidden), else null.
    HistoryWindow *window() const { return m_window; }

private:
    Dependencies m_dependencies;
    HistoryItemRow::DelayedCall m_delayedCall;
    QPointer<HistoryWindow> m_window;
};

} // namespace quillora
