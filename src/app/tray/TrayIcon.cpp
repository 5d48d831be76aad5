#include "app/tray/TrayIcon.h"

#include "app/tray/MenuBarIcon.h"
#include "app/tray/NoTrayWindow.h"
#include "platform/SystemBackends.h"
#include "platform/TrayHost.h"
#include "services/logging/Logger.h"
#include "viewmodels/RecordingViewModel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>

namespace quillora {

TrayIcon::TrayIcon(RecordingViewModel &viewModel, QMenu &menu, QObject *parent)
    : TrayIcon(viewModel, menu, SystemBackends::trayHost(), DefaultHostGrace, parent)
{
}

TrayIcon::TrayIcon(RecordingViewModel &viewModel, QMenu &menu, std::unique_ptr<TrayHost> host,
                   std::chrono::milliseconds hostGrace, QObject *parent)
    : QObject(parent),
      m_viewModel(viewModel),
      m_menu(menu),
      m_host(std::move(host))
{
    m_hostGrace.setSingleShot(true);
    m_hostGrace.setInterval(hostGrace);
    connect(&m_hostGrace, &QTimer::timeout, this, &TrayIcon::noHostInTime);
    updateIcon();
    connect(&m_viewModel, &RecordingViewModel::recordingStateChanged, this, &TrayIcon::updateIcon);
    // A switch between light and dark reaches the application object as a palette change.
    QGuiApplication::instance()->installEventFilter(this);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::show()
{
    if (m_shown)
        return;
    m_shown = true;
    m_host->watch([this] { hostAvailable(); });
    if (m_host->isAvailable())
        hostAvailable();
    else if (!m_trayIcon)
        m_hostGrace.start();
}

void TrayIcon::hostAvailable()
{
    m_hostGrace.stop();
    if (!m_trayIcon) {
        // Made only now: Qt settles the kind of tray icon at the first one it makes.
        m_trayIcon = std::make_unique<QSystemTrayIcon>(m_icon);
        m_trayIcon->setToolTip(QStringLiteral("Quillora"));
        m_trayIcon->setContextMenu(&m_menu);
        connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, &TrayIcon::activated);
        m_trayIcon->show();
    }
    if (m_noTrayWindow)
        m_noTrayWindow->close();
}

void TrayIcon::noHostInTime()
{
    Logger::shared().generalLogger.notice(
        QStringLiteral("⚠️ No system tray on this desktop: the tray icon cannot be shown, dictation still works"));
    showNoTrayWindow();
}

void TrayIcon::showNoTrayWindow()
{
    if (!m_noTrayWindow)
        m_noTrayWindow = std::make_unique<NoTrayWindow>(m_menu);
    m_noTrayWindow->show();
    m_noTrayWindow->raise();
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QGuiApplication::instance())
        updateIcon();
    return QObject::eventFilter(watched, event);
}

void TrayIcon::updateIcon()
{
    m_icon = menuBarIcon(m_viewModel.recordingState(), QGuiApplication::palette());
    if (m_trayIcon)
        m_trayIcon->setIcon(m_icon);
}

// Panels that send a plain click (the item is not announced as menu-only) get the menu too:
// the icon has nothing else to do.
void TrayIcon::activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger && !m_menu.isVisible())
        m_menu.popup(QCursor::pos());
}

} // namespace quillora
