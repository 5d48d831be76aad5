#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

class QMenu;

namespace quillora {

class NoTrayWindow;
class RecordingViewModel;

// The app's tray icon: follows the dictation state and the desktop's light or dark palette,
// and opens the tray menu on a click. On a desktop without a tray host it shows the
// no-tray window instead, so the app is never invisible. Main thread only.
class TrayIcon final : public QObject {
    Q_OBJECT
public:
    // The view model and the menu must outlive the icon; the menu is complete (its submenus
    // made) before this, since the tray exports it once.
    TrayIcon(RecordingViewModel &viewModel, QMenu &menu, QObject *parent = nullptr);
    ~TrayIcon() override;

    // Shows the icon; without a tray host, logs it and shows the no-tray window.
    void show();

    QSystemTrayIcon &systemTrayIcon() { return m_trayIcon; }
    // Null unless show() found no tray host.
    NoTrayWindow *noTrayWindow() const { return m_noTrayWindow.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateIcon();
    void activated(QSystemTrayIcon::ActivationReason reason);

    RecordingViewModel &m_viewModel;
    QMenu &m_menu;
    QSystemTrayIcon m_trayIcon;
    std::unique_ptr<NoTrayWindow> m_noTrayWindow;
};

} // namespace quillora
