#include "app/TrayIcon.h"

#include "app/MenuBarIcon.h"
#include "app/NoTrayWindow.h"
#include "services/logging/Logger.h"
#include "viewmodels/RecordingViewModel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>

namespace quillora {

TrayIcon::TrayIcon(RecordingViewModel &viewModel, QMenu &menu, QObject *parent)
    : QObject(parent),
      m_viewModel(viewModel),
      m_menu(menu)
{
    m_trayIcon.setToolTip(QStringLiteral("Quillora"));
    m_trayIcon.setContextMenu(&m_menu);
    updateIcon();
    connect(&m_viewModel, &RecordingViewModel::recordingStateChanged, this, &TrayIcon::updateIcon);
    connect(&m_trayIcon, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
    // A switch between light and dark reaches the application object as a palette change.
    QGuiApplication::instance()->installEventFilter(this);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::show()
{
    m_trayIcon.show();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return;
    Logger::shared().generalLogger.notice(
        QStringLiteral("⚠️ No system tray on this desktop: the tray icon cannot be shown, dictation still works"));
    if (!m_noTrayWindow)
        m_noTrayWindow = std::make_unique<NoTrayWindow>(m_menu);
    m_noTrayWindow->show();
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QGuiApplication::instance())
        updateIcon();
    return QObject::eventFilter(watched, event);
}

void TrayIcon::updateIcon()
{
    m_trayIcon.setIcon(menuBarIcon(m_viewModel.recordingState(), QGuiApplication::palette()));
}

// Panels that send a plain click (the item is not announced as menu-only) get the menu too:
// the icon has nothing else to do.
void TrayIcon::activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger && !m_menu.isVisible())
        m_menu.popup(QCursor::pos());
}

} // namespace quillora
