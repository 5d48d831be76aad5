#include "app/QuilloraApp.h"

#include "app/AppDelegate.h"
#include "app/ApplicationBus.h"
#include "app/history/HistoryPanel.h"
#include "app/history/HistoryWindow.h"
#include "app/tray/MenuBarView.h"
#include "app/TerminationSignals.h"
#include "app/tray/TrayIcon.h"
#include "app/translation/TranslationWindowManager.h"
#include "platform/FrontmostApplication.h"
#include "platform/SystemBackends.h"
#include "platform/WindowActivation.h"
#include "app/dialogs/UpdateFoundDialog.h"
#include "foundation/UserDefaults.h"
#include "services/account/SessionManager.h"
#include "services/app/UpdateManager.h"
#include "services/history/HistoryService.h"
#include "services/keyboard/KeyboardService.h"
#include "services/logging/Logger.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "settings/DiagnosticsView.h"
#include "settings/SettingsPanes.h"
#include "settings/SettingsWindowController.h"
#include "viewmodels/RecordingViewModel.h"
#include "viewmodels/SettingsViewModel.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <optional>

namespace quillora {

namespace {

// The URLs among the program's arguments (the desktop passes the callback as "%u").
QStringList urlArguments(const QStringList &arguments)
{
    QStringList urls;
    for (const QString &argument : arguments.mid(1)) {
        if (argument.contains(QLatin1String("://")))
            urls << argument;
    }
    return urls;
}

const char DictationKeyOption[] = "--dictation-key";

// The key state of "--dictation-key=STATE" among the arguments; nothing without the option.
std::optional<QString> dictationKeyArgument(int argc, char **argv)
{
    const size_t length = std::strlen(DictationKeyOption);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], DictationKeyOption, length) != 0)
            continue;
        const char *rest = argv[i] + length;
        if (*rest != '=' && *rest != '\0')
            continue;
        return QString::fromLocal8Bit(*rest == '=' ? rest + 1 : rest);
    }
    return std::nullopt;
}

} // namespace

int QuilloraApp::main(int argc, char **argv)
{
    // A key binding of the desktop started this process: it hands the key's state to the
    // running instance and ends, quickly (the key may already be up again), with no window and
    // so without an X display.
    if (const std::optional<QString> state = dictationKeyArgument(argc, argv)) {
        QCoreApplication app(argc, argv);
        ApplicationBus bus;
        const QString refusal = bus.forwardDictationKey(*state);
        if (refusal.isEmpty())
            return 0;
        std::fputs(qPrintable(QStringLiteral("Quillora: ") + refusal + QLatin1Char('\n')), stderr);
        return 1;
    }
    SystemBackends::prepareSpeechEngineProcess(argv);
    // Keys are watched and typed through X11: without a display Qt would only abort, blaming
    // its platform plugin, and under Wayland the windows go through XWayland like the rest.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("Quillora needs an X11 session: DISPLAY is not set\n", stderr);
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Before the first setting is read: an unreadable settings file is reported in the log.
    UserDefaults::setWarningHandler([](const QString &message) { Logger::shared().generalLogger.notice(message); });
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillora"));
    QApplication::setOrganizationName(QStringLiteral("Quillora"));
    QGuiApplication::setDesktopFileName(ApplicationBus::applicationId());
    // A tray utility: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList urls = urlArguments(QApplication::arguments());

    ApplicationBus bus;
    switch (bus.claim()) {
    case ApplicationBus::Claim::AnotherInstance:
        // The running instance takes the URLs; this process builds nothing.
        return bus.forward(urls) ? 0 : 1;
    case ApplicationBus::Claim::NoBus:
        Logger::shared().generalLogger.notice(
            QStringLiteral("⚠️ No session bus: a second start cannot reach this instance, and sign-in callbacks "
                           "cannot arrive"));
        break;
    case ApplicationBus::Claim::Primary:
        break;
    }

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, [] { QApplication::quit(); });

    // Starts the updater: it checks now and daily, and shows this window for a found update.
    UpdateManager::setSharedUpdateWindow(std::make_unique<UpdateFoundDialog>());
    TranslationWindowManager translationWindows(TranslationWindowManager::Dependencies::system());
    AppDelegate::Environment environment = AppDelegate::Environment::system();
    environment.translationWindows = &translationWindows;
    AppDelegate delegate(std::move(environment));
    UpdateManager::shared();

    // The settings (and with them the session, whose restore is scheduled now) exist before
    // the dictation controller can see its first key.
    SettingsViewModel::shared();
    RecordingViewModel recording(RecordingViewModel::Dependencies::system());
    delegate.setRecordingViewModel(&recording);

    HistoryPanel history;
    SettingsWindowController settingsWindows(SettingsPanes::makeAll(
        SettingsViewModel::shared(), TranscriptionEngineManager::shared(), SessionManager::shared(), UpdateManager::shared(),
        HistoryService(UserDefaults::standard()), [] { return DiagnosticsView::Services::system(); }));
    MenuBarView menu(recording, SettingsViewModel::shared());
    menu.onOpenHistory = [&history] { history.showOrRaise(); };
    menu.onOpenSettings = [&settingsWindows] { settingsWindows.showOrRaise(); };
    menu.onOpenTranslation = [&translationWindows] { translationWindows.presentTranslationWindow(); };
    TrayIcon tray(recording, menu);
    tray.show();

    QObject::connect(&bus, &ApplicationBus::openRequested, &delegate, &AppDelegate::handleIncomingURLs);
    bus.setKeyStateHandler([](const QString &state, qint64 startedAt, qint64 callerPid) {
        const QString refusal = KeyboardService::shared().takeBoundKey(state, startedAt, callerPid);
        if (!refusal.isEmpty())
            Logger::shared().keyboardLogger.notice(QStringLiteral("⚠️ Key binding not taken: ") + refusal);
        return refusal;
    });
    // Started again from the applications menu: the user looks for the running app.
    QObject::connect(&bus, &ApplicationBus::activated, &tray, [&tray, &settingsWindows] {
        if (tray.systemTrayIcon())
            settingsWindows.showOrRaise();
        else
            tray.showNoTrayWindow();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    // A history record written just before the quit is still on its way to the disk.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { UserDefaults::standard().flush(); });
    delegate.applicationDidFinishLaunching();
    if (!urls.isEmpty())
        delegate.handleIncomingURLs(urls);
    return app.exec();
}

} // namespace quillora
