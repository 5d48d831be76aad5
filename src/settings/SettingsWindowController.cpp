/*
 * Creates the settings window from the stored factories on the first request, and afterwards
 * brings the same window forward; a new window always opens on the Account tab.
 */
#include "settings/SettingsWindowController.h"

#include <QGuiApplication>
#include <QScreen>

namespace quillora {

SettingsWindowController::SettingsWindowController(SettingsWindow::PaneFactories panes, QObject *parent)
    : QObject(parent), m_panes(std::move(panes))
{
}

SettingsWindowController::~SettingsWindowController()
{
    delete m_window;
}

SettingsWindow *SettingsWindowController::showOrRaise()
{
    if (!m_window) {
        QScreen *screen = QGuiApplication::primaryScreen();
        // Without a primary screen, no window is made and null is returned.
        if (!screen)
            return nullptr;
        m_window = new SettingsWindow(m_panes, SettingsTab::Account);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        const QRect available = screen->availableGeometry();
        // Centres the window in the available area: with 1920 by 1080 at the origin, the 900 by
        // 650 window lands at 510, 215.
        m_window->move(available.topLeft()
                       + QPoint((available.width() - m_window->width()) / 2, (available.height() - m_window->height()) / 2));
    }
    // A minimized window has to be restored with showNormal, because show alone would leave it
    // minimized.
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
    return m_window;
}

} // namespace quillora
