#pragma once

#include "settings/SettingsWindow.h"

#include <QObject>
#include <QPointer>

namespace quillora {

// Keeps at most one settings window: the menu's Settings entry opens it on the account pane,
// or brings the open one forward. Closing the window destroys it, and the next use opens a
// new one.
class SettingsWindowController final : public QObject {
    Q_OBJECT
public:
    explicit SettingsWindowController(SettingsWindow::PaneFactories panes, QObject *parent = nullptr);
    ~SettingsWindowController() override;

    // Opens the window, or raises and activates the open one. Null, and nothing shown,
    // without a screen.
    SettingsWindow *showOrRaise();
    // The open window; null when none is.
    SettingsWindow *window() const { return m_window; }

private:
    SettingsWindow::PaneFactories m_panes;
    QPointer<SettingsWindow> m_window;
};

} // namespace quillora
