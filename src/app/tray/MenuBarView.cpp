/*
 * Builds the tray's context menu: window rows, the translation-language, text-case and microphone
 * submenus, a keyboard-access row, then Settings and Quit. Row clicks write to SettingsViewModel
 * or the audio service. Signals from SettingsViewModel move the check marks back, so changes made
 * elsewhere show here too. Each opening rechecks keyboard access, starts monitoring when trusted
 * and rebuilds the microphone rows. Window rows call hooks that may be empty, in which case
 * openWindow only logs.
 */
#include "app/tray/MenuBarView.h"

#include "app/dialogs/KeyboardAccessPrompt.h"

#include "app/AppDelegate.h"
#include "foundation/NotificationCenter.h"
#include "services/audio/AudioRecordingService.h"
#include "services/keyboard/KeyboardService.h"
#include "services/logging/Logger.h"
#include "viewmodels/LanguageOptions.h"
#include "viewmodels/RecordingViewModel.h"
#include "viewmodels/SettingsViewModel.h"

#include <QActionGroup>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace quillora {

namespace {
// The target-language name that selectTargetLanguage treats as translation switched off.
const QString None = QStringLiteral("None");
} // namespace

MenuBarView::MenuBarView(RecordingViewModel &viewModel, SettingsViewModel &settingsViewModel, QWidget *parent)
    : QMenu(parent),
      m_viewModel(viewModel),
      m_settingsViewModel(settingsViewModel)
{
    QAction *history = addAction(QIcon::fromTheme(QStringLiteral("document-open-recent")), QStringLiteral("History"));
    // The hook is read when the row is clicked, so a hook assigned after construction still takes
    // effect.
    connect(history, &QAction::triggered, this, [this] { openWindow(onOpenHistory, QStringLiteral("history")); });
    // Fn+Control is an awkward chord while Fn is itself a Control key: the text-translation
    // window gets a row, shown while the window is switched on.
    m_translateText =
        addAction(QIcon::fromTheme(QStringLiteral("accessories-dictionary")), QStringLiteral("Translate Text"));
    m_translateText->setVisible(m_settingsViewModel.enableTextTranslation());
    connect(m_translateText, &QAction::triggered, this,
            [this] { openWindow(onOpenTranslation, QStringLiteral("text-translation")); });
    // The new bool goes straight to setVisible, so the row follows the setting while the menu
    // lives.
    connect(&m_settingsViewModel, &SettingsViewModel::enableTextTranslationChanged, m_translateText,
            &QAction::setVisible);
    addSeparator();

    buildTranslateMenu();
    addSeparator();
    buildTextCaseMenu();
    addSeparator();
    m_microphoneMenu =
        addMenu(QIcon::fromTheme(QStringLiteral("audio-input-microphone")), QStringLiteral("Microphone"));
    // The rows come from m_availableDevices, which refreshAudioDevices replaces on each opening.
    rebuildMicrophoneMenu();
    addSeparator();

    m_grantPermissions =
        addAction(QIcon::fromTheme(QStringLiteral("dialog-warning")), QStringLiteral("Grant Permissions"));
    connect(m_grantPermissions, &QAction::triggered, this, &MenuBarView::grantAccessibilityPermissions);
    m_grantPermissionsDivider = addSeparator();
    // A panel may draw the menu before it announces the opening: the row starts out right.
    // Key watching still waits for the opening.
    setHasAccessibilityPermissions(m_viewModel.keyboardService().isAccessibilityTrusted());

    QAction *settings = addAction(QIcon::fromTheme(QStringLiteral("preferences-system")), QStringLiteral("Settings"));
    connect(settings, &QAction::triggered, this, [this] { openWindow(onOpenSettings, QStringLiteral("settings")); });
    QAction *quit = addAction(QIcon::fromTheme(QStringLiteral("application-exit")), QStringLiteral("Quit"));
    // The quit steps run on aboutToQuit.
    connect(quit, &QAction::triggered, this, [] { QApplication::quit(); });

    // Every opening rechecks access and refreshes the device list before the menu shows.
    connect(this, &QMenu::aboutToShow, this, &MenuBarView::checkAccessibilityPermissions);
    // The notification only ever reports access granted, so it sets the row to trusted. The
    // observer is removed in the destructor.
    NotificationCenter::defaultCenter().addObserver(
        this, AppDelegate::notificationAccessibilityPermissionsChanged(),
        [this](const Notification &) { setHasAccessibilityPermissions(true); });
}

MenuBarView::~MenuBarView()
{
    // Removed first so that no notification reaches a menu that is being taken apart.
    NotificationCenter::defaultCenter().removeObservers(this);
    // The tray's platform items (and the icons they hold) go only with the removal of their
    // actions, which destroying a menu skips: removed here, the submenus' first.
    for (QMenu *submenu : findChildren<QMenu *>())
        submenu->clear();
    clear();
}

void MenuBarView::buildTranslateMenu()
{
    m_translateMenu =
        addMenu(QIcon::fromTheme(QStringLiteral("preferences-desktop-locale")), QStringLiteral("Translate"));
    // Parented to the submenu so the group is deleted with it. Exclusive, so checking one language
    // unchecks the rest.
    m_targetLanguages = new QActionGroup(m_translateMenu);
    m_targetLanguages->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (const QString &name : targetLanguageOptions()) {
        QAction *action = m_translateMenu->addAction(name);
        action->setCheckable(true);
        m_targetLanguages->addAction(action);
        connect(action, &QAction::triggered, this, [this, name] { selectTargetLanguage(name); });
    }
    // Marking matches by row text, so a stored name that is not among the options leaves every row
    // unchecked.
    markTargetLanguage(m_settingsViewModel.targetLanguage());
    connect(&m_settingsViewModel, &SettingsViewModel::targetLanguageChanged, this, &MenuBarView::markTargetLanguage);
}

void MenuBarView::buildTextCaseMenu()
{
    m_textCaseMenu = addMenu(QIcon::fromTheme(QStringLiteral("format-text-uppercase")), QStringLiteral("Text Case"));
    m_textCases = new QActionGroup(m_textCaseMenu);
    m_textCases->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (const TextCaseFormat format : TextCaseFormat::allCases()) {
        QAction *action = m_textCaseMenu->addAction(format.rawValue());
        action->setCheckable(true);
        m_textCases->addAction(action);
        connect(action, &QAction::triggered, this, [this, format] { selectTextCase(format); });
    }
    markTextCase(m_settingsViewModel.textCaseFormat());
    // The signal carries no value here, so the lambda reads the current format.
    connect(&m_settingsViewModel, &SettingsViewModel::textCaseFormatChanged, this,
            [this] { markTextCase(m_settingsViewModel.textCaseFormat()); });
}

// The submenu keeps its identity (the tray exports it once); only its rows are replaced.
void MenuBarView::rebuildMicrophoneMenu()
{
    // Clearing deletes the old rows and their connections with them, so no stale device can be
    // selected.
    m_microphoneMenu->clear();
    QAction *systemDefault = m_microphoneMenu->addAction(systemDefaultDeviceName());
    systemDefault->setCheckable(true);
    connect(systemDefault, &QAction::triggered, this, &MenuBarView::selectSystemDefaultMicrophone);
    m_microphoneMenu->addSeparator();
    for (const AudioInputDevice &device : std::as_const(m_availableDevices)) {
        QAction *action = m_microphoneMenu->addAction(device.name);
        action->setCheckable(true);
        action->setData(device.id);
        connect(action, &QAction::triggered, this, [this, device] { selectMicrophone(device); });
    }
    markMicrophones();
}

void MenuBarView::markTargetLanguage(const QString &name)
{
    const QList<QAction *> actions = m_targetLanguages->actions();
    for (QAction *action : actions)
        action->setChecked(action->text() == name);
}

void MenuBarView::markTextCase(TextCaseFormat format)
{
    const QList<QAction *> actions = m_textCases->actions();
    for (QAction *action : actions)
        action->setChecked(action->text() == format.rawValue());
}

// Not an exclusive group: two devices of the same name are both marked, as either is chosen.
void MenuBarView::markMicrophones()
{
    // This list also holds the system-default row and separators. Separators are not checkable and
    // are skipped. If the selected name equals systemDefaultDeviceName(), the default row is the
    // one checked.
    const QList<QAction *> actions = m_microphoneMenu->actions();
    for (QAction *action : actions) {
        if (action->isCheckable())
            action->setChecked(action->text() == m_selectedDeviceName);
    }
}

void MenuBarView::selectTargetLanguage(const QString &name)
{
    m_settingsViewModel.setTargetLanguage(name);
    // For example, picking "None" stores "None" as the target and turns translation off, while any
    // other name turns it on.
    m_settingsViewModel.setEnableTranslation(name != None);
}

void MenuBarView::selectTextCase(TextCaseFormat format)
{
    m_settingsViewModel.setTextCaseFormat(format);
}

void MenuBarView::selectSystemDefaultMicrophone()
{
    // Removes the stored choice and logs "🎤 Using system default".
    m_viewModel.audioService().selectDevice(std::nullopt);
    // Recorded under the default row's own text so that markMicrophones checks that row.
    m_selectedDeviceName = systemDefaultDeviceName();
    markMicrophones();
}

void MenuBarView::selectMicrophone(const AudioInputDevice &device)
{
    m_viewModel.audioService().selectDevice(device.id);
    m_selectedDeviceName = device.name;
    markMicrophones();
}

void MenuBarView::grantAccessibilityPermissions()
{
    KeyboardService &keyboard = m_viewModel.keyboardService();
    if (keyboard.isAccessibilityTrusted()) {
        // A fresh monitor.
        m_viewModel.stopKeyboardMonitoring();
        keyboard.startMonitoring();
        setHasAccessibilityPermissions(true);
        showAlert(QStringLiteral("Keyboard Access Granted ✅"),
                  QStringLiteral("Keyboard access is enabled. Keyboard monitoring is active.\n\n"
                                 "Press and hold Fn (by default the right Control key) to start recording."));
        return;
    }
    // Without access, the request is made, the row stays visible, and the instructions follow
    // after instructionsDelay. Reason and advice are captured now, and the menu as context drops
    // the prompt if the menu is gone.
    keyboard.requestAccessibilityPermission();
    setHasAccessibilityPermissions(false);
    QTimer::singleShot(instructionsDelay, this,
                       [reason = keyboard.untrustedReason(), advice = keyboard.keyAccessAdvice()] {
        KeyboardAccessPrompt::show(reason, advice);
    });
}

void MenuBarView::checkAccessibilityPermissions()
{
    KeyboardService &keyboard = m_viewModel.keyboardService();
    const bool trusted = keyboard.isAccessibilityTrusted();
    setHasAccessibilityPermissions(trusted);
    // Starting a running monitor does nothing.
    if (trusted)
        keyboard.startMonitoring();
    // Refreshed on every opening, so devices plugged in since the last opening appear.
    refreshAudioDevices();
}

void MenuBarView::refreshAudioDevices()
{
    AudioRecordingService &audio = m_viewModel.audioService();
    audio.refreshAvailableDevices();
    m_availableDevices = audio.availableDevices();
    m_selectedDeviceName = audio.selectedDeviceName();
    rebuildMicrophoneMenu();
}

void MenuBarView::setHasAccessibilityPermissions(bool trusted)
{
    m_hasAccessibilityPermissions = trusted;
    // The row and its separator show together and only while access is missing.
    m_grantPermissions->setVisible(!trusted);
    m_grantPermissionsDivider->setVisible(!trusted);
}

void MenuBarView::openWindow(const std::function<void()> &hook, const QString &window)
{
    // An empty hook means no window is wired up. The click is logged and nothing opens.
    if (!hook) {
        Logger::shared().generalLogger.debug(QStringLiteral("🪟 No %1 window to open yet").arg(window));
        return;
    }
    hook();
}

void MenuBarView::showAlert(const QString &title, const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quillora"), title, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    // The box has no parent and frees itself when closed, so nothing else needs to own or delete
    // it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modal for the app, yet shown without a nested event loop: the caller (often a menu
    // row clicked over D-Bus) returns at once, and the answer is not needed.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace quillora
