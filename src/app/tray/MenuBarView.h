#pragma once

#include "platform/AudioInputDevice.h"
#include "viewmodels/TextCaseFormat.h"

#include <QList>
#include <QMenu>
#include <QString>

#include <chrono>
#include <functional>

class QAction;
class QActionGroup;

namespace quillora {

class RecordingViewModel;
class SettingsViewModel;

// The tray menu: the history window, the dictation target language, the text case, the
// microphone, a row to get keyboard access while keys cannot be watched, the settings
// window and Quit. Plain actions, exclusive groups and check marks, since desktops show tray
// menus over D-Bus with text, icon and check state only. Opening it (aboutToShow) checks
// keyboard access, starts key watching when it works and rediscovers the microphones.
// Main thread only.
class MenuBarView final : public QMenu {
    Q_OBJECT
public:
    // Both view models must outlive the menu.
    MenuBarView(RecordingViewModel &viewModel, SettingsViewModel &settingsViewModel, QWidget *parent = nullptr);
    ~MenuBarView() override;

    // The windows this menu opens are built elsewhere; a row whose hook is empty does nothing.
    std::function<void()> onOpenHistory;
    std::function<void()> onOpenTranslation;
    std::function<void()> onOpenSettings;

    bool hasAccessibilityPermissions() const { return m_hasAccessibilityPermissions; }
    // The microphones as of the last opening, and the name of the chosen one.
    QList<AudioInputDevice> availableDevices() const { return m_availableDevices; }
    QString selectedDeviceName() const { return m_selectedDeviceName; }

    // What the rows do.
    void selectTargetLanguage(const QString &name);
    void selectTextCase(TextCaseFormat format);
    void selectSystemDefaultMicrophone();
    void selectMicrophone(const AudioInputDevice &device);
    void grantAccessibilityPermissions();
    // The opening of the menu.
    void checkAccessibilityPermissions();
    void refreshAudioDevices();

    // An information message with one "OK" button; it blocks the rest of the app, not the caller.
    static void showAlert(const QString &title, const QString &message);

    static QString systemDefaultDeviceName() { return QStringLiteral("System Default"); }
    // How long the instructions wait for the system's own prompt, where there is one.
    static constexpr std::chrono::milliseconds instructionsDelay{500};

private:
    void buildTranslateMenu();
    void buildTextCaseMenu();
    void rebuildMicrophoneMenu();
    void markTargetLanguage(const QString &name);
    void markTextCase(TextCaseFormat format);
    void markMicrophones();
    void setHasAccessibilityPermissions(bool trusted);
    void openWindow(const std::function<void()> &hook, const QString &window);

    RecordingViewModel &m_viewModel;
    SettingsViewModel &m_settingsViewModel;
    bool m_hasAccessibilityPermissions = false;
    QList<AudioInputDevice> m_availableDevices;
    QString m_selectedDeviceName = systemDefaultDeviceName();

    QAction *m_translateText = nullptr;
    QMenu *m_translateMenu = nullptr;
    QActionGroup *m_targetLanguages = nullptr;
    QMenu *m_textCaseMenu = nullptr;
    QActionGroup *m_textCases = nullptr;
    QMenu *m_microphoneMenu = nullptr;
    QAction *m_grantPermissions = nullptr;
    QAction *m_grantPermissionsDivider = nullptr;
};

} // namespace quillora
