/*
 * Tests TranscriptionPane, the settings pane that switches between the on-device and cloud
 * engines, shows the on-device model's state and lets the user pick a spoken language. Each test
 * builds a SettingsPaneRig, calls make() to create its view model and engine manager, then builds
 * a pane over them. The rig's factory creates fake speech engines and can be made to throw. It
 * also reports download progress and can hold a preparation at a Gate until that gate is opened.
 * Checks read what the pane currently shows through the helpers below, while state changes are
 * driven on the engine manager, so the pane must follow the state the manager publishes.
 */
#include "settings/BusySpinner.h"
#include "settings/FeatureRow.h"
#include "settings/LineLimitedLabel.h"
#include "platform/SpeechEngineError.h"
#include "settings/TranscriptionPane.h"
#include "viewmodels/LanguageOptions.h"

#include "PaneInspection.h"
#include "SettingsPaneRig.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using Kind = OnDeviceEngineState::Kind;

// Lets OnDeviceEngineState serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(quillora::OnDeviceEngineState)

namespace {
// Lists each shown feature row as "symbol: text" in the order shown returns them, so both the icon
// and the wording are compared.
QStringList featureTexts(QWidget *pane)
{
    QStringList texts;
    for (FeatureRow *row : shown<FeatureRow>(pane))
        texts << row->symbolName() + QStringLiteral(": ") + row->text();
    return texts;
}

LineLimitedLabel *statusText(QWidget *pane)
{
    // Returns the first LineLimitedLabel under the pane, which these tests treat as the model
    // status line.
    return pane->findChild<LineLimitedLabel *>();
}

// The symbol shown beside the model status; empty when none is.
QString statusSymbol(QWidget *pane)
{
    for (QLabel *label : shown<QLabel>(pane)) {
        const QString symbol = label->property("symbol").toString();
        // Symbol labels inside a FeatureRow belong to the feature list and are skipped; the first
        // other shown label with a symbol is the status one.
        if (!symbol.isEmpty() && !qobject_cast<FeatureRow *>(label->parentWidget()))
            return symbol;
    }
    return {};
}

bool spinnerShown(QWidget *pane)
{
    return !shown<BusySpinner>(pane).isEmpty();
}

QProgressBar *progressBar(QWidget *pane)
{
    const QList<QProgressBar *> bars = shown<QProgressBar>(pane);
    // Null unless exactly one bar is shown, so a duplicate bar fails the checks just as a missing
    // one does.
    return bars.size() == 1 ? bars.first() : nullptr;
}
} // namespace

class TestTranscriptionPane : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void engineChoice()
    {
        SettingsPaneRig rig;
        rig.make();
        TranscriptionPane pane(*rig.viewModel, *rig.engineManager);
        // On-device is the default engine, shown with the Model section and three feature rows.
        QCOMPARE(shownSections(&pane), (QStringList{"Engine", "Model", "Spoken Language"}));
        QVERIFY(shownButton(&pane, QStringLiteral("On-Device"))->isChecked());
        QVERIFY(shownLabel(&pane, QStringLiteral("Fast, private, works offline. No API key needed.")));
        QCOMPARE(featureTexts(&pane), (QStringList{"lock.shield: Audio never leaves your device",
                                                   "wifi.slash: Works completely offline",
                                                   "bolt: Runs on your computer's CPU"}));

        shownButton(&pane, QStringLiteral("Cloud"))->click();
        // The click reaches the engine manager at once and is stored as "cloud".
        QCOMPARE(rig.engineManager->engineType(), TranscriptionEngineType::Cloud);
        QCOMPARE(rig.defaults->stringValue(QStringLiteral("transcriptionEngine")), QStringLiteral("cloud"));
        QCOMPARE(shownSections(&pane), (QStringList{"Engine", "Cloud", "Spoken Language"}));
        QVERIFY(shownLabel(&pane, QStringLiteral("Powered by OpenAI. Requires internet connection.")));
        // The on-device description is hidden, not merely joined by the cloud one.
        QVERIFY(!shownLabel(&pane, QStringLiteral("Fast, private, works offline. No API key needed.")));
        QCOMPARE(featureTexts(&pane),
                 (QStringList{"globe: Powered by OpenAI", "wifi: Requires internet connection"}));
        QVERIFY(!shownButton(&pane, QStringLiteral("On-Device"))->isChecked());

        shownButton(&pane, QStringLiteral("On-Device"))->click();
        // The on-device choice is stored as "onDevice".
        QCOMPARE(rig.defaults->stringValue(QStringLiteral("transcriptionEngine")), QStringLiteral("onDevice"));
        QCOMPARE(shownSections(&pane), (QStringList{"Engine", "Model", "Spoken Language"}));
    }

    // A choice made while the pane is closed shows when it opens.
    void storedCloudChoiceShows()
    {
        SettingsPaneRig rig;
        // The value is stored before make(), so the view model reads it when it is created.
        rig.defaults->setValue(QStringLiteral("transcriptionEngine"), QStringLiteral("cloud"));
        rig.make();
        TranscriptionPane pane(*rig.viewModel, *rig.engineManager);
        QVERIFY(shownButton(&pane, QStringLiteral("Cloud"))->isChecked());
        QCOMPARE(shownSections(&pane), (QStringList{"Engine", "Cloud", "Spoken Language"}));
    }

    void modelStates_data()
    {
        QTest::addColumn<OnDeviceEngineState>("state");
        QTest::addColumn<QString>("symbol"); // empty: the spinner
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button"); // empty: none
        // Each row sets one model state: Download appears only when idle, Retry only on error, and
        // while downloading the spinner replaces the symbol.
        QTest::newRow("idle") << OnDeviceEngineState::idle() << "circle.dashed" << "Model not loaded" << "Download";
        QTest::newRow("downloading") << OnDeviceEngineState::downloading() << ""
                                     << "Downloading and preparing model…" << "";
        QTest::newRow("ready") << OnDeviceEngineState::ready() << "checkmark.circle.fill" << "Model ready" << "";
        QTest::newRow("error") << OnDeviceEngineState::error(QStringLiteral("The model file is damaged."))
                               << "exclamationmark.triangle.fill" << "The model file is damaged." << "Retry";
    }
    void modelStates()
    {
        QFETCH(OnDeviceEngineState, state);
        QFETCH(QString, symbol);
        QFETCH(QString, text);
        QFETCH(QString, button);
        SettingsPaneRig rig;
        rig.make();
        // Let the preparation that starts with the app end first.
        QTRY_COMPARE(rig.engineManager->onDeviceState(), OnDeviceEngineState::ready());
        TranscriptionPane pane(*rig.viewModel, *rig.engineManager);
        pane.resize(600, 650);
        // Setting the state directly makes the pane react to the state the manager publishes
        // rather than to a real preparation.
        rig.engineManager->setOnDeviceState(state);

        QCOMPARE(statusSymbol(&pane), symbol);
        // The spinner is shown exactly when no status symbol is.
        QCOMPARE(spinnerShown(&pane), symbol.isEmpty());
        QCOMPARE(statusText(&pane)->fullText(), text);
        // Each button must be shown only in the row that names it.
        for (const QString &name : {QStringLiteral("Download"), QStringLiteral("Retry")})
            QCOMPARE(shownButton(&pane, name) != nullptr, name == button);
        // Ready is green and a failure red: not the same colour as the idle line.
        const QColor textColor = statusText(&pane)->palette().color(QPalette::WindowText);
        if (state.kind() == Kind::Ready || state.kind() == Kind::Error)
            QVERIFY(textColor != pane.palette().color(QPalette::WindowText));
        if (state.kind() == Kind::Ready)
            QVERIFY(textColor.green() > textColor.red());
        if (state.kind() == Kind::Error)
            QVERIFY(textColor.red() > textColor.green());
    }

    // Download starts the preparation; its progress, then its outcome, show as they come.
    void downloadShowsProgressThenReady()
    {
        SettingsPaneRig rig;
        rig.make();
        // The preparation at start fails, so the model is not there.
        rig.factory->create = []() -> std::shared_ptr<FakeSpeechEngine> {
            throw SpeechEngineError(SpeechEngineError::Kind::DownloadFailed, QStringLiteral("offline"));
        };
        // Waits for that failure to be published, then forces Idle so the pane opens offering
        // Download.
        QTRY_COMPARE(rig.engineManager->onDeviceState().kind(), Kind::Error);
        rig.engineManager->setOnDeviceState(OnDeviceEngineState::idle());
        // From here engines are created normally, but each preparation waits at the gate until it
        // is opened, so the Downloading state can be inspected.
        rig.factory->create = [] { return std::make_shared<FakeSpeechEngine>(); };
        auto gate = std::make_shared<Gate>();
        rig.factory->gate = gate;

        TranscriptionPane pane(*rig.viewModel, *rig.engineManager);
        pane.resize(600, 650);
        QAbstractButton *download = shownButton(&pane, QStringLiteral("Download"));
        QVERIFY(download);
        // Counting the factory's configurations shows that the click started exactly one new
        // engine creation.
        const int creationsBefore = rig.factory->configurations.size();
        download->click();
        // The state is already Downloading when click() returns, before any event processing.
        QCOMPARE(rig.engineManager->onDeviceState(), OnDeviceEngineState::downloading());
        QCOMPARE(rig.factory->configurations.size(), creationsBefore + 1);
        QVERIFY(spinnerShown(&pane));
        QCOMPARE(statusText(&pane)->fullText(), QStringLiteral("Downloading and preparing model…"));
        QVERIFY(!shownButton(&pane, QStringLiteral("Download")));
        // No figures yet: no bar.
        QVERIFY(!progressBar(&pane));

        // 512 of 2048 bytes puts 25 on the bar, and 2048 of 2048 puts 100.
        Q_EMIT rig.factory->downloadProgress(512, 2048);
        QVERIFY(progressBar(&pane));
        QCOMPARE(progressBar(&pane)->value(), 25);
        Q_EMIT rig.factory->downloadProgress(2048, 2048);
        QCOMPARE(progressBar(&pane)->value(), 100);

        gate->open();
        // Opening the gate lets the preparation finish; the outcome arrives asynchronously, so the
        // comparison has to wait.
        QTRY_COMPARE(rig.engineManager->onDeviceState(), OnDeviceEngineState::ready());
        QCOMPARE(statusText(&pane)->fullText(), QStringLiteral("Model ready"));
        QVERIFY(!spinnerShown(&pane));
        // Once the model is ready, the spinner and the bar are both gone.
        QVERIFY(!progressBar(&pane));
    }

    // A size not known yet shows a busy bar rather than a figure.
    void downloadOfUnknownSize()
    {
        SettingsPaneRig rig;
        auto gate = std::make_shared<Gate>();
        rig.make();
        // The gate is set after make(), and the test waits for the Downloading state before it
        // sends progress.
        rig.factory->gate = gate;
        TranscriptionPane pane(*rig.viewModel, *rig.engineManager);
        QTRY_COMPARE(rig.engineManager->onDeviceState(), OnDeviceEngineState::downloading());
        // A total of 0 marks the size as unknown; a QProgressBar whose minimum and maximum are
        // both 0 is drawn by Qt as a busy indicator.
        Q_EMIT rig.factory->downloadProgress(4096, 0);
        QVERIFY(progressBar(&pane));
        QCOMPARE(progressBar(&pane)->maximum(), 0);
        // The preparation ends before the rig goes: one still waiting at the gate would be
        // left suspended for good.
        gate->open();
        QTRY_COMPARE(rig.engineManager->onDeviceState(), OnDeviceEngineState::ready());
    }

    // Retry drops the engine and shows the idle state before it prepares again, which then
    // goes as a download does.
    void retryUnloadsThenPrepares()
    {
        SettingsPaneRig rig;
        rig.make();
        QTRY_COMPARE(rig.engineManager->onDeviceState(), OnDeviceEngineState::ready());
        // The engine reference is kept so the test can check later that this same object is
        // unloaded and then loaded again.
        OnDeviceTranscriptionEngine &engine = rig.engineManager->onDeviceEngine();
        QVERIFY(engine.isLoaded());
        // So far only the preparation started by make() has created an engine.
        QCOMPARE(rig.factory->configurations.size(), 1);
        TranscriptionPane pane(*rig.viewModel, *rig.engineManager);
        // The error state makes the pane show Retry.
        rig.engineManager->setOnDeviceState(OnDeviceEngineState::error(QStringLiteral("Warm-up failed")));
        auto gate = std::make_shared<Gate>();
        rig.factory->gate = gate;

        // What the pane shows at each state the manager publishes.
        QList<Kind> kinds;
        QStringList shownTexts;
        QList<bool> loaded;
        QList<bool> downloadButton;
        // The lambda is connected after the pane exists, and the recorded texts show that the pane
        // has already updated for each state by the time it runs.
        connect(rig.engineManager.get(), &TranscriptionEngineManager::onDeviceStateChanged, this,
                [&](const OnDeviceEngineState &state) {
                    kinds << state.kind();
                    shownTexts << statusText(&pane)->fullText();
                    loaded << engine.isLoaded();
                    downloadButton << (shownButton(&pane, QStringLiteral("Download")) != nullptr);
                });
        shownButton(&pane, QStringLiteral("Retry"))->click();
        // Retry publishes Idle and then Downloading, and the engine is already unloaded at both.
        QCOMPARE(kinds, (QList<Kind>{Kind::Idle, Kind::Downloading}));
        QCOMPARE(shownTexts, (QStringList{"Model not loaded", "Downloading and preparing model…"}));
        QCOMPARE(loaded, (QList<bool>{false, false}));
        // Download is offered during the brief Idle state and hidden once downloading starts.
        QCOMPARE(downloadButton, (QList<bool>{true, false}));
        // A new engine is being made: the old one was really dropped.
        QCOMPARE(rig.factory->configurations.size(), 2);

        gate->open();
        QTRY_COMPARE(rig.engineManager->onDeviceState(), OnDeviceEngineState::ready());
        // The same engine object reports loaded again after the new preparation.
        QVERIFY(engine.isLoaded());
        QCOMPARE(statusText(&pane)->fullText(), QStringLiteral("Model ready"));
    }

    // The preparation goes on when the pane closes.
    void downloadOutlivesThePane()
    {
        SettingsPaneRig rig;
        rig.make();
        QTRY_COMPARE(rig.engineManager->onDeviceState(), OnDeviceEngineState::ready());
        rig.engineManager->setOnDeviceState(OnDeviceEngineState::idle());
        // Idle together with an unloaded engine puts the pane in the state that offers Download.
        rig.engineManager->onDeviceEngine().unload();
        auto gate = std::make_shared<Gate>();
        rig.factory->gate = gate;
        {
            TranscriptionPane pane(*rig.viewModel, *rig.engineManager);
            // The pane is destroyed at the end of this scope, right after the click.
            shownButton(&pane, QStringLiteral("Download"))->click();
        }
        // The preparation the pane started keeps running after the pane is gone and finishes once
        // the gate opens.
        QCOMPARE(rig.engineManager->onDeviceState(), OnDeviceEngineState::downloading());
        gate->open();
        QTRY_COMPARE(rig.engineManager->onDeviceState(), OnDeviceEngineState::ready());
    }

    void errorMessageIsCutToTwoLines_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("cut");
        // Each row gives the message, the number of lines it should fill at this pane width, and
        // whether the last line ends in an ellipsis.
        QTest::newRow("short") << "Disk full." << 1 << false;
        QString longMessage;
        for (int i = 0; i < 40; ++i)
            longMessage += QStringLiteral("The model could not be loaded (attempt %1). ").arg(i);
        QTest::newRow("long") << longMessage.trimmed() << 2 << true;
        // A single 400-character word has no break point, yet it is still cut to two lines.
        QTest::newRow("one long word") << QString(400, QLatin1Char('x')) << 2 << true;
    }
    void errorMessageIsCutToTwoLines()
    {
        QFETCH(QString, message);
        QFETCH(int, lines);
        QFETCH(bool, cut);
        SettingsPaneRig rig;
        rig.make();
        QTRY_COMPARE(rig.engineManager->onDeviceState(), OnDeviceEngineState::ready());
        TranscriptionPane pane(*rig.viewModel, *rig.engineManager);
        pane.resize(600, 650);
        // The pane is shown and exposed so the label has a real width to wrap against.
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        rig.engineManager->setOnDeviceState(OnDeviceEngineState::error(message));
        LineLimitedLabel *label = statusText(&pane);
        // The line layout may only follow the state change once events are processed, hence the
        // waiting comparison.
        QTRY_COMPARE(label->shownLines().size(), lines);
        QCOMPARE(label->shownLines().last().endsWith(QStringLiteral("…")), cut);
        // The tooltip carries the whole message, uncut.
        QCOMPARE(label->toolTip(), message);
        // Nothing is wider than the label.
        for (const QString &line : label->shownLines())
            QVERIFY(label->fontMetrics().horizontalAdvance(line) <= label->contentsRect().width());
        // The Retry button stays in the row.
        QVERIFY(shownButton(&pane, QStringLiteral("Retry")));
    }

    void spokenLanguage()
    {
        SettingsPaneRig rig;
        rig.make();
        TranscriptionPane pane(*rig.viewModel, *rig.engineManager);
        // The picker is found by its label, and its items must be the option names in table order.
        QComboBox *picker = pickerLabelled(&pane, QStringLiteral("Language"));
        QVERIFY(picker);
        const QList<TranscriptionLanguageOption> &options = transcriptionLanguageOptions();
        QCOMPARE(picker->count(), options.size());
        for (int i = 0; i < options.size(); ++i)
            QCOMPARE(picker->itemText(i), options.at(i).name);
        QCOMPARE(picker->currentText(), QStringLiteral("Auto-Detect"));
        QVERIFY(shownLabel(&pane, QStringLiteral("Set the language you speak for more accurate transcription. "
                                                 "Auto-Detect works well for most languages but setting it "
                                                 "explicitly can improve accuracy.")));

        // Picks the middle option, index 57 / 2 = 28 in the table of 57; its code must reach both
        // the view model and the settings file.
        const TranscriptionLanguageOption &chosen = options.at(options.size() / 2);
        QVERIFY(choose(picker, chosen.name));
        QCOMPARE(rig.viewModel->transcriptionLanguage(), chosen.code);
        QCOMPARE(rig.defaults->stringValue(QStringLiteral("transcriptionLanguage")), chosen.code);

        QVERIFY(choose(picker, QStringLiteral("Auto-Detect")));
        // Auto-Detect is stored as an empty code.
        QCOMPARE(rig.defaults->stringValue(QStringLiteral("transcriptionLanguage")), QString());

        // Set elsewhere: the picker follows.
        rig.viewModel->setTranscriptionLanguage(options.last().code);
        QCOMPARE(picker->currentText(), options.last().name);
    }
};

QTEST_MAIN(TestTranscriptionPane)
#include "tst_transcriptionpane.moc"
