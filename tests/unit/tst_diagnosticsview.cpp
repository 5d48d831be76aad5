/*
 * Tests the diagnostics pane of the settings window: the plain-text summary it builds from
 * settings, stored secrets, engine state, permissions and system facts, the rows that show the
 * same state, the Copy Summary button, the Linux fact readers and the Export Full Log flow with
 * its non-modal save dialog. DiagnosticsRig builds a view over the test's platform objects, fixed
 * GivenFacts and a file logger, and records delayed actions instead of running them.
 * DiagnosticsWindow puts the view into a real SettingsWindow, where each switch to About builds it
 * anew. Cases that compare two summaries first wait for the on-device engine to be ready.
 */
#include "services/account/KeychainError.h"
#include "TaskOutcome.h"
#include "platform/linux/logfile/FileLogSink.h"
#include "services/app/BundleVersion.h"
#include "services/keyboard/KeyboardService.h"
#include "services/logging/Logger.h"
#include "settings/DiagnosticsExport.h"
#include "settings/DiagnosticsView.h"
#include "settings/LinuxSystemFacts.h"
#include "settings/SettingsWindow.h"
#include "settings/SidebarItem.h"
#include "settings/SymbolRow.h"

#include "DiagnosticsPlatformRig.h"
#include "MemoryLogSink.h"
#include "MissingComponent.h"
#include "PaneServicesRig.h"
#include "SmallFileSystem.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QThreadPool>
#include <QPointer>

#include <optional>

using namespace quillora;

// Lets SettingsTab be a data column in exportBelongsToTheWindow_data.
Q_DECLARE_METATYPE(quillora::SettingsTab)
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

// Facts the test sets.
class GivenFacts final : public SystemFacts {
public:
    // Fixed answers, so summaryIsExact can compare each line word for word.
    QString operatingSystem() override { return QStringLiteral("Debian GNU/Linux 12 (bookworm) (linux 6.1.0, x86_64)"); }
    QString processorName() override { return QStringLiteral("Test CPU @ 3.00GHz"); }
    quint64 physicalMemoryBytes() override { return memory; }
    double uptimeSeconds() override { return uptime; }
    QString programLocation() override { return QStringLiteral("/opt/quillora/bin/quillora"); }
    QString codeSigning() override { return QStringLiteral("Unknown"); }

    // 16 GiB plus 512 MiB, 17,716,740,096 bytes; the summary is expected to read "RAM: 16 GB", so
    // the extra half gigabyte is dropped, not rounded up.
    quint64 memory = (16ull << 30) + (512ull << 20);
    // 3725 s is 1 h 2 min 5 s, expected as "App Uptime: 1h 2m".
    double uptime = 3725;
};

// The view over the rig's view model and engine manager, and fakes for the platform.
struct DiagnosticsRig {
    // Owns the settings view model and engine manager; its make() must run before any view is
    // built, which make() here and DiagnosticsWindow both ensure.
    PaneServicesRig settings;
    DiagnosticsPlatformRig platform;
    // References into platform: members are initialised in declaration order, so these must stay
    // below platform.
    FakeModifierKeySource &keys = platform.keys;
    KeyboardService &keyboard = platform.keyboard;
    std::shared_ptr<FakeMicrophonePermission> microphone = platform.microphone;
    std::shared_ptr<FakeAudioDeviceDiscovery> devices = platform.devices;
    std::shared_ptr<FakePasteboard> pasteboard = platform.pasteboard;
    std::shared_ptr<GivenFacts> facts = std::make_shared<GivenFacts>();
    // Declared before logger, so the logger is destroyed first and never outlives the directory
    // holding q.log.
    QTemporaryDir logDir;
    std::unique_ptr<Logger> logger;
    // Each delayed action the view asks for, with its delay; nothing here runs unless a test calls
    // it, so copySummary can fire resets by hand and in any order.
    QList<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;

    DiagnosticsRig()
    {
        // Each rig logs to q.log in its own temporary directory, so each case starts with a new
        // log file.
        logger = std::make_unique<Logger>(std::make_unique<FileLogSink>(logDir.filePath(QStringLiteral("q.log"))));
    }

    std::unique_ptr<DiagnosticsView> make()
    {
        // Only made when no test made it already, so settings a test changed after its own make()
        // call are kept.
        if (!settings.viewModel)
            settings.make();
        DiagnosticsView::Services services = platform.services(settings, facts, logger.get());
        // Replaces the view's timer with a recorder; the QObject argument is ignored.
        services.scheduleAfter = [this](std::chrono::milliseconds delay, QObject *, std::function<void()> action) {
            scheduled.append({delay, std::move(action)});
        };
        auto view = std::make_unique<DiagnosticsView>(*settings.viewModel, std::move(services));
        view->show();
        return view;
    }
};

// A settings window whose About pane is the diagnostics view, and a stand-in General pane.
// `scrolledAway`: the view sits under a tall block in a scroll area, its buttons out of sight.
struct DiagnosticsWindow {
    // General is a plain label and About a new DiagnosticsView each time the tab is built, both
    // over the same rig.
    explicit DiagnosticsWindow(DiagnosticsRig &rig, bool scrolledAway = false)
    {
        if (!rig.settings.viewModel)
            rig.settings.make();
        SettingsWindow::PaneFactories panes;
        panes[SettingsTab::General] = [](QWidget *parent, const SettingsWindow::NavigateToTab &) -> QWidget * {
            return new QLabel(QStringLiteral("General stand-in"), parent);
        };
        // Captures rig by reference, so the rig must outlive the window; tests declare the rig
        // first, and locals are destroyed in reverse order.
        panes[SettingsTab::About] = [&rig, scrolledAway](QWidget *parent,
                                                         const SettingsWindow::NavigateToTab &) -> QWidget * {
            DiagnosticsView::Services services = rig.platform.services(rig.settings, rig.facts, rig.logger.get());
            if (!scrolledAway)
                return new DiagnosticsView(*rig.settings.viewModel, std::move(services), parent);
            // A block twice the window's height sits above the view in a resizable scroll area, so
            // the view's buttons start below the visible area.
            auto *scroll = new QScrollArea(parent);
            scroll->setWidgetResizable(true);
            auto *column = new QWidget(scroll);
            auto *layout = new QVBoxLayout(column);
            auto *above = new QWidget(column);
            above->setFixedHeight(2 * SettingsWindow::Height);
            layout->addWidget(above);
            layout->addWidget(new DiagnosticsView(*rig.settings.viewModel, std::move(services), column));
            scroll->setWidget(column);
            return scroll;
        };
        // Opens on About, so view() finds the diagnostics view at once.
        window = std::make_unique<SettingsWindow>(panes, SettingsTab::About);
        window->show();
    }

    // Shows the tab's pane once the window has laid it out, as the user sees it.
    bool select(SettingsTab tab)
    {
        window->selectTab(tab);
        // qWaitFor gives false if the pane does not become visible within its default wait, so
        // callers wrap select in QVERIFY.
        return QTest::qWaitFor([&] { return window->currentPane() && window->currentPane()->isVisible(); });
    }

    // The diagnostics view now shown; null on another pane.
    DiagnosticsView *view() const
    {
        // About's pane is either the view itself or the scroll area holding it, so both are
        // searched.
        QWidget *pane = window->currentPane();
        if (auto *view = qobject_cast<DiagnosticsView *>(pane))
            return view;
        return pane ? pane->findChild<DiagnosticsView *>() : nullptr;
    }
    // Looked up on each call, as each switch to About makes a new button; only for use while About
    // shows, since view() is null elsewhere.
    QPushButton *exportButton() const { return view()->findChild<QPushButton *>(QStringLiteral("exportFullLog")); }
    QList<QFileDialog *> openDialogs() const
    {
        QList<QFileDialog *> open;
        for (QFileDialog *dialog : window->findChildren<QFileDialog *>()) {
            // Hidden dialogs are left out, so a dialog already closed does not count as a second
            // one.
            if (dialog->isVisible())
                open.append(dialog);
        }
        return open;
    }
    QMessageBox *failureNotice() const
    {
        auto *notice = window->findChild<QMessageBox *>(QStringLiteral("exportFailureNotice"));
        // Found by name anywhere under the window and returned only while visible, so a closed
        // notice reads as none.
        return notice && notice->isVisible() ? notice : nullptr;
    }

    std::unique_ptr<SettingsWindow> window;
};

// Confirms the open dialog on /sys, which takes no new file, not even the superuser's; few
// entries, so the dialog's listing of it is quick.
void confirmUnwritable(QFileDialog *dialog)
{
    // The dialog already holds its suggested file name; only its folder changes before it is
    // confirmed.
    dialog->setDirectory(QStringLiteral("/sys"));
    // Confirmed as typed, without the dialog's own look at the folder.
    static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
}

// The value of the summary line that starts with `label`.
QString line(const QString &summary, const QString &label)
{
    // Returns the rest of the first line starting with label: for "RAM: " over a line "RAM: 16 GB"
    // it gives "16 GB".
    for (const QString &each : summary.split(QLatin1Char('\n'))) {
        if (each.startsWith(label))
            return each.mid(label.size());
    }
    // A marker no summary line holds, so tests can assert that a line is absent.
    return QStringLiteral("<no line>");
}

QString labelText(const QWidget &view, const char *name)
{
    // The named label must exist among the view's descendants; names are the object names the view
    // sets.
    return view.findChild<QLabel *>(QString::fromLatin1(name))->text();
}

} // namespace

class TestDiagnosticsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { sharedLogSink(); }

    // Time is cut to whole minutes, never rounded: 59.9 s is 0m and 3599.99 s is 59m. From 3600 s
    // hours appear and never become days, so 25 h 61 s is 25h 1m.
    void uptime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0 s") << 0.0 << "0m";
        QTest::newRow("59.9 s") << 59.9 << "0m";
        QTest::newRow("3599 s") << 3599.0 << "59m";
        QTest::newRow("3599.99 s, whole seconds only") << 3599.99 << "59m";
        QTest::newRow("3600 s") << 3600.0 << "1h 0m";
        QTest::newRow("25 h 61 s") << 25 * 3600.0 + 61 << "25h 1m";
        QTest::newRow("hours are not days") << 100 * 3600.0 + 59 * 60 << "100h 59m";
    }

    void uptime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(DiagnosticsView::formatUptime(seconds), text);
    }

    // Sets every input the summary reads, then compares the whole text, in line order.
    void summaryIsExact()
    {
        DiagnosticsRig rig;
        // A stored key gives both "Account: Personal API key" and "Personal API Key: Configured".
        rig.settings.storeKey(QStringLiteral("sk-stored"));
        // The stored id matches the second device, so Input Device shows its label; the code "de"
        // shows as German.
        rig.settings.defaults().setValue(QStringLiteral("selectedMicrophoneID"), QStringLiteral("alsa_input.usb-mic"));
        rig.settings.defaults().setValue(QStringLiteral("transcriptionLanguage"), QStringLiteral("de"));
        rig.settings.defaults().setValue(QStringLiteral("QuilloraDeviceId"), QStringLiteral("device-123"));
        rig.devices->devices = {{QStringLiteral("alsa_input.pci"), QStringLiteral("Built-in Audio")},
                                {QStringLiteral("alsa_input.usb-mic"), QStringLiteral("USB Microphone")}};
        // Monitoring starts before the view is built, so the summary says Active and the row OK.
        rig.keyboard.startMonitoring();
        rig.settings.make();
        rig.settings.viewModel->setTargetLanguage(QStringLiteral("French"));
        rig.settings.viewModel->setEnableTranslation(true);
        // Waited for so the Whisper line reads Ready and not a state of the preparation.
        QTRY_COMPARE(rig.settings.engineManager->onDeviceState(), OnDeviceEngineState::ready());
        auto view = rig.make();

        const QString expected = QStringList{
            QStringLiteral("Version: ") + appVersion() + QStringLiteral(" (build ") + buildNumber() + QStringLiteral(")"),
            QStringLiteral("OS: Debian GNU/Linux 12 (bookworm) (linux 6.1.0, x86_64)"),
            QStringLiteral("Processor: Test CPU @ 3.00GHz"),
            QStringLiteral("RAM: 16 GB"),
            QStringLiteral("Location: /opt/quillora/bin/quillora"),
            QStringLiteral("Signed: Unknown"),
            QStringLiteral("Accessibility: Granted"),
            QStringLiteral("Microphone: Granted"),
            QStringLiteral("Keyboard Monitoring: Active"),
            QStringLiteral("Keys: test keys"),
            QStringLiteral("Input Device: USB Microphone"),
            QStringLiteral("Engine: On-Device"),
            QStringLiteral("Whisper: Ready"),
            QStringLiteral("Account: Personal API key"),
            QStringLiteral("Personal API Key: Configured"),
            QStringLiteral("Transcription Language: German"),
            QStringLiteral("Dictation Translation: On → French"),
            QStringLiteral("Text Translation Window: On"),
            QStringLiteral("Sound Effects: On"),
            QStringLiteral("Launch at Login: Off"),
            QStringLiteral("App Uptime: 1h 2m"),
            QStringLiteral("Device ID: device-123"),
        }.join(QLatin1Char('\n'));
        // The summary is awaited only after the view exists, and its microphone line waits for the
        // worker's answer like the row does.
        QCOMPARE(quillora::test::await(view->diagnosticsSummary()), expected);

        // The view's rows say the same.
        QCOMPARE(view->findChild<SymbolRow *>(QStringLiteral("accessibilityStatus"))->text(), QStringLiteral("OK"));
        // QTRY here: the microphone answer comes from a worker thread after the view is shown.
        QTRY_COMPARE(view->findChild<SymbolRow *>(QStringLiteral("microphoneStatus"))->text(), QStringLiteral("OK"));
        QCOMPARE(view->findChild<SymbolRow *>(QStringLiteral("keyboardMonitoringStatus"))->text(), QStringLiteral("OK"));
        QCOMPARE(labelText(*view, "keyWatching"), QStringLiteral("test keys"));
        QCOMPARE(labelText(*view, "engine"), QStringLiteral("On-Device"));
        QCOMPARE(labelText(*view, "modelStatus"), QStringLiteral("Ready"));
        QCOMPARE(labelText(*view, "inputDevice"), QStringLiteral("USB Microphone"));
        // QTRY: the account row fills in after the view is built.
        QTRY_COMPARE(labelText(*view, "account"), QStringLiteral("Personal API key"));
    }

    void summaryLines_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");

        QTest::newRow("no microphone chosen") << QVariantMap{} << "Input Device: " << "System Default";
        // An unknown id shows its first eight characters and an ellipsis, alsa_input.gone-device
        // giving alsa_inp…; a shorter id such as abc is shown whole before it.
        QTest::newRow("a microphone that is gone")
            << QVariantMap{{"selectedMicrophoneID", "alsa_input.gone-device"}} << "Input Device: "
            << "Unknown (alsa_inp…)";
        QTest::newRow("a short id that is gone")
            << QVariantMap{{"selectedMicrophoneID", "abc"}} << "Input Device: " << "Unknown (abc…)";
        // Translation on without a stored target names English.
        QTest::newRow("translation on, no target stored")
            << QVariantMap{{"enableTranslation", true}} << "Dictation Translation: " << "On → English";
        QTest::newRow("translation off") << QVariantMap{{"enableTranslation", false}, {"targetLanguage", "French"}}
                                         << "Dictation Translation: " << "Off";
        QTest::newRow("text window absent") << QVariantMap{} << "Text Translation Window: " << "On";
        // Only a stored boolean false turns the window off; the string "false" is not a Bool and
        // reads as absent, that is On.
        QTest::newRow("text window not a Bool")
            << QVariantMap{{"enableTextTranslation", "false"}} << "Text Translation Window: " << "On";
        QTest::newRow("text window off")
            << QVariantMap{{"enableTextTranslation", false}} << "Text Translation Window: " << "Off";
        QTest::newRow("sound absent") << QVariantMap{} << "Sound Effects: " << "Off";
        QTest::newRow("launch at login on") << QVariantMap{{"launchAtLogin", true}} << "Launch at Login: " << "On";
        QTest::newRow("language absent") << QVariantMap{} << "Transcription Language: " << "Auto-Detect";
        // An unknown code reads like no language at all.
        QTest::newRow("language unknown")
            << QVariantMap{{"transcriptionLanguage", "xx"}} << "Transcription Language: " << "Auto-Detect";
        QTest::newRow("no device id") << QVariantMap{} << "Device ID: " << "none";
    }

    // Settings read as stored, without the view model writing them back first.
    void summaryLines()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, label);
        QFETCH(QString, value);
        DiagnosticsRig rig;
        // One device only, so any stored microphone id other than alsa_input.pci is unknown.
        rig.devices->devices = {{QStringLiteral("alsa_input.pci"), QStringLiteral("Built-in Audio")}};
        rig.settings.make();
        // Clears the keys after make(), so each row starts from them absent and only its own map
        // is stored.
        for (const char *key : {"enableTranslation", "enableTextTranslation", "targetLanguage", "soundEnabled",
                                "launchAtLogin", "transcriptionLanguage"})
            rig.settings.defaults().remove(QString::fromLatin1(key));
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            rig.settings.defaults().setValue(it.key(), it.value());
        auto view = rig.make();
        QCOMPARE(line(quillora::test::await(view->diagnosticsSummary()), label), value);
    }

    // Settings that cannot reach the file live only until the program quits: the summary
    // says so, with the reason, until a write gets through.
    void summaryTellsOfUnsavedSettings()
    {
        DiagnosticsRig rig;
        rig.settings.make();
        auto view = rig.make();
        const QString label = QStringLiteral("Settings: ");
        // No Settings line while saves succeed.
        QCOMPARE(line(quillora::test::await(view->diagnosticsSummary()), label), QStringLiteral("<no line>"));

        // Its folder gone (a write that fails whoever runs the test, root included).
        UserDefaults &defaults = rig.settings.defaults();
        // Renaming the folder away makes the next save fail whoever runs the test; it is renamed
        // back once the failure is read, so later writes can work.
        const QString folder = QFileInfo(defaults.filePath()).absolutePath();
        const QString moved = folder + QStringLiteral("-moved");
        QVERIFY(QDir().rename(folder, moved));
        defaults.setValue(QStringLiteral("soundEnabled"), false);
        const std::optional<QString> failure = defaults.saveFailure();
        QVERIFY(QDir().rename(moved, folder));
        QVERIFY(failure && !failure->isEmpty());
        // The line holds the failure text after "not saved — ", and the next check shows it is the
        // summary's last line.
        QCOMPARE(line(quillora::test::await(view->diagnosticsSummary()), label), QStringLiteral("not saved — ") + *failure);
        QVERIFY(quillora::test::await(view->diagnosticsSummary()).endsWith(QStringLiteral("\nSettings: not saved — ") + *failure));

        defaults.setValue(QStringLiteral("soundEnabled"), true);
        // A write that gets through clears saveFailure, and the line goes away.
        QCOMPARE(defaults.saveFailure(), std::nullopt);
        QCOMPARE(line(quillora::test::await(view->diagnosticsSummary()), label), QStringLiteral("<no line>"));
    }

    void stateLines_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::newRow("cloud engine") << "cloud" << "Whisper: " << "N/A";
        QTest::newRow("cloud engine name") << "cloud" << "Engine: " << "Cloud";
        QTest::newRow("model failed") << "model-error" << "Whisper: " << "The model file is damaged.";
        QTest::newRow("model downloading") << "downloading" << "Whisper: " << "Downloading model…";
        QTest::newRow("not trusted") << "untrusted" << "Accessibility: " << "NOT GRANTED";
        QTest::newRow("microphone denied") << "mic-denied" << "Microphone: " << "NOT GRANTED";
        // Denied and not yet determined both read NOT GRANTED.
        QTest::newRow("microphone undetermined") << "mic-undetermined" << "Microphone: " << "NOT GRANTED";
        // The part of the setup after "mic-" becomes the unavailable reason.
        QTest::newRow("no audio server") << "mic-No audio server" << "Microphone: " << "NOT AVAILABLE (No audio server)";
        QTest::newRow("no input device") << "mic-No input device" << "Microphone: " << "NOT AVAILABLE (No input device)";
        // Monitoring is never started in stateLines, so an empty setup reads INACTIVE.
        QTest::newRow("no key monitor") << "" << "Keyboard Monitoring: " << "INACTIVE";
        QTest::newRow("no word on how keys are watched") << "no-method" << "Keys: " << "Unknown";
        QTest::newRow("signed in without e-mail") << "signed-in" << "Account: " << "signed in";
        QTest::newRow("signed in with e-mail") << "signed-in-email" << "Account: " << "ada@example.invalid";
        // With usePersonalApiKey false the key stays stored: Account reads Not signed in while the
        // key line still reads Configured.
        QTest::newRow("signed out, key switched off") << "key-off" << "Account: " << "Not signed in";
        QTest::newRow("key switched off still configured") << "key-off" << "Personal API Key: " << "Configured";
        // Nothing stored under the empty setup, so the key reads Not set.
        QTest::newRow("no key") << "" << "Personal API Key: " << "Not set";
        // A locked keyring may hold a key and a session: neither is told as missing.
        const QString locked = KeychainError::unableToRetrieve(SecretStatus::KeyringLocked).errorDescription();
        QTest::newRow("key, keyring locked") << "keyring-locked" << "Personal API Key: " << "Unknown (" + locked + ")";
        QTest::newRow("signed out, keyring locked") << "keyring-locked" << "Account: " << "Not signed in (" + locked + ")";
        // Uses GivenFacts' 16.5 GiB.
        QTest::newRow("RAM rounds down") << "" << "RAM: " << "16 GB";
    }

    void stateLines()
    {
        QFETCH(QString, setup);
        QFETCH(QString, label);
        QFETCH(QString, value);
        DiagnosticsRig rig;
        if (setup == QLatin1String("cloud"))
            rig.settings.defaults().setValue(QStringLiteral("transcriptionEngine"), QStringLiteral("cloud"));
        if (setup == QLatin1String("untrusted"))
            rig.keys.trusted = false;
        if (setup == QLatin1String("no-method"))
            rig.keys.method.clear();
        if (setup == QLatin1String("mic-denied"))
            rig.microphone->current = MicrophonePermission::Status::Denied;
        if (setup == QLatin1String("mic-undetermined"))
            rig.microphone->current = MicrophonePermission::Status::NotDetermined;
        // mid(4) drops "mic-": "mic-No audio server" gives "No audio server".
        if (setup.startsWith(QLatin1String("mic-No ")))
            rig.microphone->unavailable = setup.mid(4);
        // startsWith covers both signed-in setups; only signed-in-email also sets an address.
        if (setup.startsWith(QLatin1String("signed-in")))
            rig.settings.session.signedIn = true;
        if (setup == QLatin1String("signed-in-email"))
            rig.settings.session.email = QStringLiteral("ada@example.invalid");
        if (setup == QLatin1String("key-off")) {
            // Set before make(), so the view model is built over them.
            rig.settings.storeKey(QStringLiteral("sk-stored"));
            rig.settings.defaults().setValue(QStringLiteral("usePersonalApiKey"), false);
        }
        rig.settings.make();
        if (setup == QLatin1String("keyring-locked")) {
            // Stored, but not yet read by this process when the keyring locked.
            rig.settings.storeKey(QStringLiteral("sk-stored"));
            // Done after make(), so the view model is built before the store fails; forget() makes
            // the key count as unread by this process, and every store call then fails with
            // KeyringLocked.
            KeychainService(rig.settings.store).forget();
            rig.settings.store->failEveryCallWith = SecretStatus::KeyringLocked;
        }
        // The model's preparation ends first, so that nothing replaces the state set here
        // while the summary waits for its answers.
        if (setup == QLatin1String("model-error") || setup == QLatin1String("downloading"))
            QTRY_COMPARE(rig.settings.engineManager->onDeviceState(), OnDeviceEngineState::ready());
        if (setup == QLatin1String("model-error"))
            rig.settings.engineManager->setOnDeviceState(OnDeviceEngineState::error(QStringLiteral("The model file is damaged.")));
        if (setup == QLatin1String("downloading"))
            rig.settings.engineManager->setOnDeviceState(OnDeviceEngineState::downloading());
        auto view = rig.make();
        QCOMPARE(line(quillora::test::await(view->diagnosticsSummary()), label), value);
    }

    // The microphone row is OK only with the permission and something to record from; when
    // there is nothing, it says why instead of "Missing".
    void microphoneRow_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QString>("unavailable");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a microphone") << true << QString() << "OK";
        QTest::newRow("no audio server") << true << "No audio server" << "No audio server";
        QTest::newRow("no input device") << true << "No input device" << "No input device";
        QTest::newRow("denied") << false << QString() << "Missing";
        // Denial outranks an absent server: the row says Missing, not the reason.
        QTest::newRow("denied, no server either") << false << "No audio server" << "Missing";
    }
    void microphoneRow()
    {
        QFETCH(bool, granted);
        QFETCH(QString, unavailable);
        QFETCH(QString, shown);
        DiagnosticsRig rig;
        rig.microphone->current = granted ? MicrophonePermission::Status::Authorized : MicrophonePermission::Status::Denied;
        rig.microphone->unavailable = unavailable;
        auto view = rig.make();
        // QTRY: the row fills in once the worker's answer arrives.
        QTRY_COMPARE(view->findChild<SymbolRow *>(QStringLiteral("microphoneStatus"))->text(), shown);
    }

    // The audio server may hang for its whole time limit: the question goes to a worker, the
    // window keeps running (its other rows fill in) and the row fills in with the answer.
    void microphoneAnswerDoesNotHoldUpTheWindow()
    {
        DiagnosticsRig rig;
        // Holds the test object's answers back until released, keeping the question pending.
        rig.microphone->answerGate = std::make_shared<QSemaphore>();
        auto view = rig.make();
        auto *row = view->findChild<SymbolRow *>(QStringLiteral("microphoneStatus"));
        // askedOn records the thread that asked; once set, it must not be the test's own thread.
        QTRY_VERIFY(rig.microphone->askedOn.load() != nullptr);
        QVERIFY(rig.microphone->askedOn.load() != QThread::currentThread());
        // The account row fills in while the microphone question is still pending, and the
        // microphone row stays empty.
        QTRY_COMPARE(labelText(*view, "account"), QStringLiteral("Not signed in"));
        QVERIFY(row->text().isEmpty());

        // A summary asked meanwhile waits for its own answer, and says what holds.
        std::shared_ptr<TaskOutcome<QString>> summary = TaskOutcome<QString>::start(view->diagnosticsSummary());
        // Set before the release, so every answer, the row's and the summary's, reports no audio
        // server.
        rig.microphone->unavailable = QStringLiteral("No audio server");
        // Every question asked so far (each showing asks again, and so does the summary).
        rig.microphone->answerGate->release(100);
        QTRY_COMPARE(row->text(), QStringLiteral("No audio server"));
        QTRY_VERIFY(summary->isDone());
        QCOMPARE(line(summary->value(), QStringLiteral("Microphone: ")), QStringLiteral("NOT AVAILABLE (No audio server)"));
    }

    // A view closed while the server has not answered yet is left alone by the late answer.
    void viewGoneBeforeTheMicrophoneAnswer()
    {
        DiagnosticsRig rig;
        rig.microphone->answerGate = std::make_shared<QSemaphore>();
        auto view = rig.make();
        QTRY_VERIFY(rig.microphone->askedOn.load() != nullptr);
        // A QPointer turns null when the row is deleted, which reset() below does with the view.
        QPointer<SymbolRow> row = view->findChild<SymbolRow *>(QStringLiteral("microphoneStatus"));
        view.reset();
        QVERIFY(row.isNull());
        rig.microphone->answerGate->release(100);
        // Waits up to 10 s for every pool worker, so each held answer has returned.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        // The answers reach the ended view's coroutines through the event loop.
        QCoreApplication::sendPostedEvents();
        // After these, the two handles left are DiagnosticsRig::microphone and the platform rig's
        // pointer it was copied from.
        QCoreApplication::processEvents();
        // The workers let go of the permission: the rig's two handles are all that is left.
        QCOMPARE(rig.microphone.use_count(), 2);
    }

    void viewRowsFollowTheEngine()
    {
        DiagnosticsRig rig;
        auto view = rig.make();
        auto *modelRow = view->findChild<QWidget *>(QStringLiteral("modelStatusRow"));
        QVERIFY(modelRow->isVisibleTo(view.get()));
        // Plain QCOMPARE, no QTRY: the rows follow engine changes before setOnDeviceState returns.
        rig.settings.engineManager->setOnDeviceState(OnDeviceEngineState::error(QStringLiteral("No model.")));
        QCOMPARE(labelText(*view, "modelStatus"), QStringLiteral("No model."));
        rig.settings.engineManager->setEngineType(TranscriptionEngineType::Cloud);
        QCOMPARE(labelText(*view, "engine"), QStringLiteral("Cloud"));
        // The cloud engine hides the model row.
        QVERIFY(!modelRow->isVisibleTo(view.get()));
        // Monitoring was never started in this rig, so the row says Missing.
        QCOMPARE(view->findChild<SymbolRow *>(QStringLiteral("keyboardMonitoringStatus"))->text(),
                 QStringLiteral("Missing"));
        rig.settings.session.assignSignedIn(true);
        rig.settings.session.assignUserEmail(QStringLiteral("ada@example.invalid"));
        QTRY_COMPARE(labelText(*view, "account"), QStringLiteral("ada@example.invalid"));
    }

    // A long engine error wraps inside the view: the settings pane keeps its width.
    void longValuesWrap()
    {
        DiagnosticsRig rig;
        auto view = rig.make();
        // The model's preparation ends first, so that nothing replaces the error.
        QVERIFY(QTest::qWaitFor(
            [&] { return rig.settings.engineManager->onDeviceState() == OnDeviceEngineState::ready(); }));
        rig.settings.engineManager->setOnDeviceState(OnDeviceEngineState::error(
            QStringLiteral("The model could not be downloaded: the server at the model address did not answer, and no "
                           "copy of the model is on this computer yet. Check the connection and try again.")));
        // The pane's minimum width stays at or under 600 px however long the error is.
        QVERIFY2(view->minimumSizeHint().width() <= 600, qPrintable(QString::number(view->minimumSizeHint().width())));
        auto *status = view->findChild<QLabel *>(QStringLiteral("modelStatus"));
        // At 300 px the label needs more than two lines, so it wraps rather than widening the
        // view.
        QVERIFY(status->heightForWidth(300) > 2 * status->fontMetrics().height());
    }

    void copySummary()
    {
        DiagnosticsRig rig;
        auto view = rig.make();
        auto *button = view->findChild<QPushButton *>(QStringLiteral("copySummary"));
        QCOMPARE(button->text(), QStringLiteral("Copy Summary"));
        // The copied summary and the one read below must see the same model.
        QTRY_COMPARE(rig.settings.engineManager->onDeviceState(), OnDeviceEngineState::ready());

        QTest::mouseClick(button, Qt::LeftButton);
        // The clipboard holds a title, a rule of 20 dashes and then the summary.
        QTRY_COMPARE(rig.pasteboard->string(),
                 QStringLiteral("Quillora Diagnostics\n--------------------\n") + quillora::test::await(view->diagnosticsSummary()));
        QCOMPARE(button->text(), QStringLiteral("Copied!"));
        // One reset, after 2000 ms, is recorded but not run.
        QCOMPARE(rig.scheduled.size(), 1);
        QCOMPARE(rig.scheduled.at(0).first, 2000ms);

        // A second copy a second later: the first one's reset still ends "Copied!".
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(rig.scheduled.size(), 2);
        QCOMPARE(button->text(), QStringLiteral("Copied!"));
        // Each recorded reset sets the label back whichever copy it belongs to: the first already
        // clears Copied!, the second leaves it as is.
        rig.scheduled.at(0).second();
        QCOMPARE(button->text(), QStringLiteral("Copy Summary"));
        rig.scheduled.at(1).second();
        QCOMPARE(button->text(), QStringLiteral("Copy Summary"));
    }

    void linuxFacts_data()
    {
        QTest::addColumn<QByteArray>("cpuinfo");
        QTest::addColumn<QString>("processor");
        // Only the first model name line counts; the second processor's "other" is ignored.
        QTest::newRow("x86") << QByteArray("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) "
                                           "i7-8650U CPU @ 1.90GHz\nflags\t\t: fpu\n\nprocessor\t: 1\nmodel name\t: "
                                           "other\n")
                             << "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz";
        // A line with a capital-P Processor key names the processor.
        QTest::newRow("older ARM") << QByteArray("Processor\t: ARMv7 Processor rev 4 (v7l)\nprocessor\t: 0\n")
                                   << "ARMv7 Processor rev 4 (v7l)";
        // No name line: the CPU architecture QSysInfo reports is expected.
        QTest::newRow("ARM without a name") << QByteArray("processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n")
                                            << QSysInfo::currentCpuArchitecture();
        // Empty contents leave the file unwritten, so a missing cpuinfo falls back the same way.
        QTest::newRow("unreadable") << QByteArray() << QSysInfo::currentCpuArchitecture();
    }

    void linuxFacts()
    {
        QFETCH(QByteArray, cpuinfo);
        QFETCH(QString, processor);
        QTemporaryDir dir;
        const QString cpuPath = dir.filePath(QStringLiteral("cpuinfo"));
        const QString uptimePath = dir.filePath(QStringLiteral("uptime"));
        if (!cpuinfo.isEmpty()) {
            QFile file(cpuPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(cpuinfo);
        }
        QFile uptime(uptimePath);
        QVERIFY(uptime.open(QIODevice::WriteOnly));
        // Two numbers as in /proc/uptime; only the first, 90061.42, is the uptime: 25 × 3600 + 61
        // s, so "25h 1m".
        uptime.write("90061.42 351234.17\n");
        uptime.close();

        // Paths given, so the reader reads the files written here instead of /proc.
        LinuxSystemFacts facts(cpuPath, uptimePath);
        QCOMPARE(facts.processorName(), processor);
        QCOMPARE(facts.uptimeSeconds(), 90061.42);
        QCOMPARE(DiagnosticsView::formatUptime(facts.uptimeSeconds()), QStringLiteral("25h 1m"));
        // Real memory of the machine, only bounded below at 64 MiB.
        QVERIFY(facts.physicalMemoryBytes() > (64ull << 20));
        QVERIFY(facts.operatingSystem().contains(QSysInfo::kernelVersion()));
        QCOMPARE(facts.programLocation(), QCoreApplication::applicationFilePath());
        // An unreadable uptime file gives 0.0.
        QCOMPARE(LinuxSystemFacts(cpuPath, dir.filePath(QStringLiteral("missing"))).uptimeSeconds(), 0.0);
    }

    void realMachineFacts()
    {
        // This machine's own /proc: a processor name and an uptime that moves forward.
        LinuxSystemFacts facts;
        QVERIFY(!facts.processorName().isEmpty());
        QVERIFY(facts.uptimeSeconds() > 0);
    }

    void exportWritesThePrivateReport_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("over an existing file") << true;
    }

    void exportWritesThePrivateReport()
    {
        QFETCH(bool, existing);
        DiagnosticsRig rig;
        // Non-ASCII log lines, so the report's UTF-8 is checked below.
        rig.logger->generalLogger.info(QStringLiteral("Grüße aus dem Log ✅"));
        rig.logger->audioLogger.error(QStringLiteral("🎙️ second line"));
        QTemporaryDir target;
        auto view = rig.make();
        auto *button = view->findChild<QPushButton *>(QStringLiteral("exportFullLog"));
        QCOMPARE(button->text(), QStringLiteral("Export Full Log"));
        // The model's preparation ends first: the click's summary and the one read here below
        // are both read while the audio server's answer comes, and must see the same model.
        QTRY_COMPARE(rig.settings.engineManager->onDeviceState(), OnDeviceEngineState::ready());

        // before and after bracket the click, so the suggested name's minute must come from one of
        // them.
        const QDateTime before = QDateTime::currentDateTime();
        QTest::mouseClick(button, Qt::LeftButton);
        // The report holds the summary of the click.
        const QString summary = quillora::test::await(view->diagnosticsSummary());
        // While exporting, the button is disabled and reads Saving....
        QVERIFY(view->isExporting());
        QCOMPARE(button->text(), QStringLiteral("Saving..."));
        QVERIFY(!button->isEnabled());
        // QTRY: the dialog opens only once the click's summary is read.
        QTRY_VERIFY(view->saveDialog());
        QFileDialog *dialog = view->saveDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        // Non-modal, so the settings window keeps taking input while it is open.
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
        const QString suggested = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        // Name pattern: Quillora-diagnostics-, the date, a four-digit time and .log.
        QVERIFY2(QRegularExpression(QStringLiteral("^Quillora-diagnostics-\\d{4}-\\d{2}-\\d{2}-\\d{4}\\.log$"))
                     .match(suggested)
                     .hasMatch(),
                 qPrintable(suggested));
        const QDateTime after = QDateTime::currentDateTime();
        // suggestedFileName builds the name from a given time, so the check needs no clock
        // control.
        QVERIFY(suggested == DiagnosticsView::suggestedFileName(before)
                || suggested == DiagnosticsView::suggestedFileName(after));

        const QString path = target.filePath(suggested);
        if (existing) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // 100000 bytes of x with mode 0644; DontConfirmOverwrite keeps accept() from asking
            // before replacing it.
            old.write(QByteArray(100000, 'x'));
            old.close();
            QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                       | QFileDevice::ReadOther));
            dialog->setOption(QFileDialog::DontConfirmOverwrite);
        }
        QSignalSpy finished(view.get(), &DiagnosticsView::exportFinished);
        // Folder and file set as a user would before pressing Save.
        dialog->setDirectory(target.path());
        dialog->selectFile(suggested);
        // As its Save button does.
        static_cast<QDialog *>(dialog)->accept();
        QTRY_COMPARE(finished.size(), 1);
        // true: the report was written; the button then reads Export Full Log again and is
        // enabled.
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QVERIFY(!view->isExporting());
        QCOMPARE(button->text(), QStringLiteral("Export Full Log"));
        QVERIFY(button->isEnabled());

        QFile file(path);
        // The report ends owner read and write only, even over a file that others could read.
        QCOMPARE(file.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QString text = QString::fromUtf8(bytes);
        // Re-encoding gives the same bytes only if the file is valid UTF-8.
        QCOMPARE(text.toUtf8(), bytes);
        // The report frame: a 40-character rule of =, title, Generated in UTC, SYSTEM INFO under
        // 11 dashes, the summary, RECENT LOGS (last 30 min) under 25 dashes, the log lines, then
        // End of report between two rules.
        const QString rule(40, QLatin1Char('='));
        QVERIFY2(QRegularExpression(QStringLiteral("^=+\nQuillora Diagnostic Report\nGenerated: "
                                                   "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z\n=+\n\nSYSTEM INFO\n-{11}\n"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text.left(200)));
        QVERIFY(text.startsWith(rule + QLatin1Char('\n')));
        QVERIFY(text.contains(QStringLiteral("\n-----------\n") + summary
                              + QStringLiteral("\n\nRECENT LOGS (last 30 min)\n-------------------------\n")));
        QVERIFY(text.contains(QStringLiteral("[INFO] [General] Grüße aus dem Log ✅")));
        QVERIFY(text.contains(QStringLiteral("[ERROR] [Audio] 🎙️ second line")));
        QVERIFY(text.endsWith(QStringLiteral("\n\n") + rule + QStringLiteral("\nEnd of report\n") + rule));
        // Replaced whole, nothing of an earlier file left.
        QVERIFY(!text.contains(QStringLiteral("xxxxxxxxxx")));
    }

    void cancelledExportWritesNothing()
    {
        DiagnosticsRig rig;
        QTemporaryDir target;
        auto view = rig.make();
        view->findChild<QPushButton *>(QStringLiteral("exportFullLog"))->click();
        QTRY_VERIFY(view->saveDialog());
        QFileDialog *dialog = view->saveDialog();
        QVERIFY(dialog);
        dialog->setDirectory(target.path());
        QSignalSpy finished(view.get(), &DiagnosticsView::exportFinished);
        // Rejecting emits finished(false) and writes no file.
        dialog->reject();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(!view->isExporting());
        // target holds no file afterwards.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList());
    }

    // The settings window takes clicks while the dialog is open: a click on the sidebar shows
    // another pane, and the report confirmed afterwards is still written.
    void settingsWindowStaysUsableWhileTheDialogIsOpen()
    {
        DiagnosticsRig rig;
        QTemporaryDir target;
        DiagnosticsWindow shown(rig);
        SettingsWindow &window = *shown.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DiagnosticsView *view = shown.view();
        QVERIFY(view);
        QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("exportFullLog")), Qt::LeftButton);
        // The dialog comes once the summary is read (the microphone line asks the audio server).
        QTRY_VERIFY(view->saveDialog());
        const QPointer<QFileDialog> dialog = view->saveDialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));

        SidebarItem *general = nullptr;
        for (SidebarItem *item : window.sidebarItems()) {
            if (item->tab() == SettingsTab::General)
                general = item;
        }
        QVERIFY(general);
        // Through the window system, where a modal dialog would hold the click back.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, general->mapTo(&window, general->rect().center()));
        QTRY_COMPARE(window.selectedTab(), SettingsTab::General);
        // General's pane is the label the window was given.
        QVERIFY(qobject_cast<QLabel *>(window.currentPane()));
        // The dialog outlives the pane switch.
        QVERIFY(dialog && dialog->isVisible());

        const QString name = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        const QString path = target.filePath(name);
        dialog->setDirectory(target.path());
        dialog->selectFile(name);
        // The report confirmed after the switch is still written, through to its end rule.
        static_cast<QDialog *>(dialog.data())->accept();
        // QTRY: the file may appear after accept() returns.
        QTRY_VERIFY(QFile::exists(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().endsWith("End of report\n" + QByteArray(40, '=')));
    }

    void unwritablePlaceShowsWhy_data()
    {
        QTest::addColumn<bool>("fullDisk");
        // /sys takes no new files, not even the superuser's; few entries, so the dialog's
        // listing of it is quick.
        QTest::newRow("a folder that takes no files") << false;
        // A small file system filled to the last byte, with an earlier report already in it.
        QTest::newRow("a full disk, over an earlier report") << true;
    }

    // A place that cannot be written: nothing is written (an earlier report there stays as it
    // was) and the reason shows under the buttons, in red, until the next export.
    void unwritablePlaceShowsWhy()
    {
        QFETCH(bool, fullDisk);
        QTemporaryDir target;
        std::optional<quillora::test::SmallFileSystem> small;
        if (fullDisk) {
            // A 64 KiB file system mounted inside the temporary directory; when it cannot be
            // mounted the case ends through QUILLORA_MISSING_COMPONENT with small's reason.
            small.emplace(target.filePath(QStringLiteral("small")), 64 * 1024);
            if (!small->isMounted())
                QUILLORA_MISSING_COMPONENT(small->why());
        }
        DiagnosticsRig rig;
        auto view = rig.make();
        auto *error = view->findChild<SymbolRow *>(QStringLiteral("exportError"));
        QVERIFY(error);
        // The error row is hidden until an export fails.
        QVERIFY(!error->isVisibleTo(view.get()));
        auto *button = view->findChild<QPushButton *>(QStringLiteral("exportFullLog"));
        button->click();
        QTRY_VERIFY(view->saveDialog());
        QFileDialog *dialog = view->saveDialog();
        QSignalSpy finished(view.get(), &DiagnosticsView::exportFinished);
        const QString name = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        const QString folder = fullDisk ? small->path() : QStringLiteral("/sys");
        const QByteArray earlier = "an earlier report";
        // The earlier report is written before fill() takes the remaining space, so it exists to
        // be kept.
        if (fullDisk) {
            QFile old(folder + QLatin1Char('/') + name);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write(earlier) == earlier.size());
            old.close();
            // fill() must succeed, or the write could still find room.
            QVERIFY(small->fill());
        }
        dialog->setDirectory(folder);
        dialog->selectFile(name);
        // The selection must be exactly folder/name, so the failure comes from the folder and not
        // the name.
        QCOMPARE(dialog->selectedFiles(), QStringList{folder + QLatin1Char('/') + name});
        // Confirmed as typed, without the dialog's own look at the folder.
        static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
        // The signal may already have come before the spy waited; otherwise it waits up to 60 s.
        QVERIFY(finished.size() == 1 || finished.wait(60000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        if (fullDisk) {
            QFile old(folder + QLatin1Char('/') + name);
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readAll(), earlier);
            // Only .filler and the earlier report remain: the failed write leaves no other file
            // behind.
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral(".filler"), name}));
            // The reason ends with the system's text for a full device.
            QVERIFY2(error->text().endsWith(QStringLiteral("No space left on device")), qPrintable(error->text()));
        } else {
            QVERIFY(!QFile::exists(folder + QLatin1Char('/') + name));
        }
        QVERIFY(!view->isExporting());
        // The reason shows in the error row with a warning-triangle symbol and red text, below the
        // export button.
        QVERIFY(error->isVisibleTo(view.get()));
        QVERIFY2(error->text().startsWith(QStringLiteral("The report could not be saved: ")), qPrintable(error->text()));
        QVERIFY(error->text().size() > QStringLiteral("The report could not be saved: ").size());
        QCOMPARE(error->symbol(), QStringLiteral("exclamationmark.triangle.fill"));
        QCOMPARE(error->textTone(), PaneStyle::Tone::Red);
        QVERIFY(error->y() > button->y());

        // The next export starts without the old reason.
        button->click();
        // Hidden at once by the click, before the new dialog opens.
        QVERIFY(!error->isVisibleTo(view.get()));
        QTRY_VERIFY(view->saveDialog());
        // Rejected so no export is left running when the case ends.
        view->saveDialog()->reject();
    }

    void exportBelongsToTheWindow_data()
    {
        QTest::addColumn<SettingsTab>("whereTheUserIs"); // when the write fails
        QTest::addColumn<bool>("scrolledAway");          // the About pane's buttons out of sight
        QTest::newRow("back on About") << SettingsTab::About << false;
        QTest::newRow("on another pane") << SettingsTab::General << false;
        QTest::newRow("on About, the buttons scrolled away") << SettingsTab::About << true;
    }

    // The About pane is built anew on each switch while the save dialog stays open: every
    // showing reads the one export of the window, no second dialog opens, and a failure from
    // that dialog is told wherever the user now is.
    void exportBelongsToTheWindow()
    {
        QFETCH(SettingsTab, whereTheUserIs);
        QFETCH(bool, scrolledAway);
        DiagnosticsRig rig;
        DiagnosticsWindow shown(rig, scrolledAway);
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        // The click starts the window's single export; the dialog stays open across the switches
        // below.
        shown.exportButton()->click();
        QTRY_VERIFY(shown.view()->saveDialog());
        const QPointer<QFileDialog> dialog = shown.view()->saveDialog();

        QVERIFY(shown.select(SettingsTab::General));
        QVERIFY(shown.select(SettingsTab::About));
        DiagnosticsView *again = shown.view();
        QVERIFY(again);
        // The rebuilt view shows the running export: button disabled, Saving..., the same dialog.
        QCOMPARE(shown.exportButton()->text(), QStringLiteral("Saving..."));
        QVERIFY(!shown.exportButton()->isEnabled());
        QVERIFY(again->isExporting());
        QCOMPARE(again->saveDialog(), dialog.data());
        // Asked again all the same (a shortcut, a script): the one dialog stays the only one.
        quillora::test::await(again->exportFullLog());
        QCOMPARE(shown.openDialogs(), QList<QFileDialog *>{dialog.data()});

        QVERIFY(shown.select(whereTheUserIs));
        // The spy is on the window's DiagnosticsExport, not a view, since the view that began the
        // export may be gone by now.
        QSignalSpy finished(DiagnosticsExport::of(shown.window.get()), &DiagnosticsExport::finished);
        confirmUnwritable(dialog);
        // As above: the signal may come before the spy waits, else up to 60 s.
        QVERIFY(finished.size() == 1 || finished.wait(60000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        const QString prefix = QStringLiteral("The report could not be saved: ");
        // The failure row counts as in sight only on About with the buttons not scrolled away.
        const bool rowInSight = whereTheUserIs == SettingsTab::About && !scrolledAway;
        if (rowInSight) {
            QVERIFY(!shown.failureNotice());
        } else {
            // Out of sight, a notice named exportFailureNotice tells the reason instead.
            QVERIFY(shown.failureNotice());
            QVERIFY2(shown.failureNotice()->text().startsWith(prefix), qPrintable(shown.failureNotice()->text()));
            QVERIFY(shown.failureNotice()->text().size() > prefix.size());
            // Back on About, the same reason shows in the rebuilt view's row.
            QVERIFY(shown.select(SettingsTab::About));
        }
        // The About pane, whenever it shows until the next export, says why under its buttons.
        auto *error = shown.view()->findChild<SymbolRow *>(QStringLiteral("exportError"));
        // error is the row of the view now shown, which may be one rebuilt by the switch back to
        // About.
        QVERIFY(error->isVisibleTo(shown.view()));
        QVERIFY2(error->text().startsWith(prefix), qPrintable(error->text()));
        QCOMPARE(shown.exportButton()->text(), QStringLiteral("Export Full Log"));
        QVERIFY(shown.exportButton()->isEnabled());

        // The next export forgets the reason, and the notice goes with it.
        shown.exportButton()->click();
        // Hidden at once by the click, with no wait.
        QVERIFY(!error->isVisibleTo(shown.view()));
        // QTRY: the notice goes once the new export begins.
        QTRY_VERIFY(!shown.failureNotice());
        QTRY_VERIFY(shown.view()->saveDialog());
        shown.view()->saveDialog()->reject();
    }

    // A switch while the summary is still being read (the audio server not answering yet)
    // ends that export before any dialog: the next one starts.
    void paneGoneBeforeTheDialogLetsTheNextExportStart()
    {
        DiagnosticsRig rig;
        // The held answer keeps the export at its summary, before any dialog.
        rig.microphone->answerGate = std::make_shared<QSemaphore>();
        DiagnosticsWindow shown(rig);
        shown.exportButton()->click();
        QVERIFY(shown.view()->isExporting());
        // selectTab directly, not select(): the case only needs the switch to begin.
        shown.window->selectTab(SettingsTab::General);
        // The old pane is deleted once its handler is done.
        QTRY_COMPARE(shown.window->findChildren<DiagnosticsView *>().size(), 0);
        rig.microphone->answerGate->release(100);
        // Once the held answer is released, the export ends with no dialog opened.
        QTRY_VERIFY(!DiagnosticsExport::of(shown.window.get())->isRunning());
        // No dialog opened for the export that ended.
        QVERIFY(shown.openDialogs().isEmpty());

        QVERIFY(shown.select(SettingsTab::About));
        // Back on About the button is ready again and a new export opens its dialog.
        QCOMPARE(shown.exportButton()->text(), QStringLiteral("Export Full Log"));
        shown.exportButton()->click();
        QTRY_VERIFY(shown.view()->saveDialog());
        shown.view()->saveDialog()->reject();
    }
};

// QTEST_MAIN with a full application, as the cases build widgets and dialogs.
QTEST_MAIN(TestDiagnosticsView)
#include "tst_diagnosticsview.moc"
