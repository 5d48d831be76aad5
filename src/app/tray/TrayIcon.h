#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <memory>

class QMenu;

namespace quillora {

class NoTrayWindow;
class RecordingViewModel;
class TrayHost;

// The app's tray icon: follows the dictation state and the desktop's light or dark palette,
// and opens the tray menu on a click. The icon is made once the desktop has a tray host,
// which may come up after the app (a panel started after the login items); a desktop still
// without one after a short grace gets the no-tray window, so the app is never invisible,
// until a host comes. Main thread only.
class TrayIcon final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultHostGrace{3000};

    // The view model and the menu must outlive the icon; the menu is complete (its submenus
    // made) before this, since the tray exports it once.
    TrayIcon(RecordingViewModel &viewModel, QMenu &menu, QObject *parent = nullptr);
    // Over a given host: how long show() waits for one before the no-tray window comes.
    TrayIcon(RecordingViewModel &viewModel, QMenu &menu, std::unique_ptr<TrayHost> host,
             std::chrono::milliseconds hostGrace, QObject *parent = nullptr);
    ~TrayIcon() override;

    // Shows the icon when a host is there, else once one comes; without one after the grace,
    // logs it and shows the no-tray window.
    void show();
    // Brings the no-tray window forward (made if need be); for a desktop without a tray.
    void showNoTrayWindow();

    // The icon as it is or will be shown.
    const QIcon &icon() const { return m_icon; }
    // Null until a tray host was there.
    QSystemTrayIcon *systemTrayIcon() const { return m_trayIcon.get(); }
    // Null unless no tray host was found in time.
    NoTrayWindow *noTrayWindow() const { return m_noTrayWindow.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hostAvailable();
    void noHostInTime();
    void updateIcon();
    void activated(QSystemTrayIcon::ActivationReason reason);

    RecordingViewModel &m_viewModel;
    QMenu &m_menu;
    std::unique_ptr<TrayHost> m_host;
    QTimer m_hostGrace;
    bool m_shown = false;
    QIcon m_icon;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<NoTrayWindow> m_noTrayWindow;
};

} // namespace quillora
