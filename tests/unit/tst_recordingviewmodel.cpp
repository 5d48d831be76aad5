/*
 * Tests the recording controller, which turns Fn key presses into recordings, transcriptions,
 * optional translation, typed text or a web search, history entries, sounds and indicator
 * notifications. Rig builds the controller over real services (settings in a temporary directory,
 * keyboard, engine manager, sound and keychain services), each wired to scripted fakes. Rig
 * collects every notification posted through the default NotificationCenter and keeps the
 * controller's timed returns to idle instead of running them. Tests either run a handler coroutine
 * to its end through Rig::run, or start it with TaskOutcome and hold it at a Gate, so that key
 * events can arrive while a token read, a permission answer, a transcription, an insertion or a
 * stop is still pending. Assertions read the fakes' recorded calls, the stored history, the shared
 * log sink, the played sound ids and the controller's state.
 */
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "platform/ModifierKeySource.h"
#include "services/account/KeychainService.h"
#include "services/audio/AudioRecordingService.h"
#include "services/audio/SoundService.h"
#include "services/cloud/QuilloraAPIError.h"
#include "services/history/HistoryService.h"
#include "services/keyboard/KeyboardService.h"
#include "services/net/URLError.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "services/transcription/TranscriptionError.h"
#include "viewmodels/RecordingViewModel.h"

#include "FakeAccountSession.h"
#include "FakeAudioDeviceDiscovery.h"
#include "FakeAudioRecorderFactory.h"
#include "FakeClipboardPaster.h"
#include "FakeEventSoundPlayer.h"
#include "FakeFrontmostApplication.h"
#include "FakeMicrophonePermission.h"
#include "FakeModifierKeySource.h"
#include "FakeSecretStore.h"
#include "FakeSpeechEngineFactory.h"
#include "FakeSystemDefaultInput.h"
#include "FakeTranscriptionEngine.h"
#include "FakeTranslationRoutes.h"
#include "GatedAudioRecordingService.h"
#include "MemoryLogSink.h"
#include "TaskOutcome.h"
#include "UrlCatcher.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;
using Kind = RecordingState::Kind;

namespace {
// The only input device: it is both the single discovered device and the system default, so the
// recording service has exactly one microphone to choose.
const QString Mic = QStringLiteral("alsa_input.test-mic");
// The sound ids handed to the fake player. In these tests "device-added" is heard when a take
// starts, "audio-volume-change" after a take that was typed or searched, and "dialog-error" after
// a failed, blank or unfetched take.
const QSet<QString> ThemeSounds{QStringLiteral("device-added"), QStringLiteral("audio-volume-change"),
                                QStringLiteral("dialog-error")};


// The controller over the real services it is built from, each over its fakes.
struct Rig {
    // Each Rig gets its own settings file in this directory, so no setting from one test reaches
    // another.
    QTemporaryDir dir;
    // One settings store shared by the engine manager, sound service, recording service and
    // controller. Rig::set writes here after construction, and the tests rely on the controller
    // reading those values when a take is made.
    std::unique_ptr<UserDefaults> defaults;
    FakeAudioDeviceDiscovery discovery;
    FakeSystemDefaultInput defaultInput;
    FakeMicrophonePermission permission;
    FakeAudioRecorderFactory recorders;
    // Fake clock read by the recording service through a lambda. It moves only when speak() adds 2
    // s, so a press released without speak() is a zero-length take that is rejected, while a
    // spoken take lasts 2.0 s, the duration plainDictation expects the engine to get.
    std::chrono::steady_clock::time_point time{std::chrono::seconds(1000)};
    FakeModifierKeySource keySource;
    FakeClipboardPaster paster;
    std::unique_ptr<KeyboardService> keyboard;
    FakeAccountSession session;
    // Raw pointer into the engine owned by engineManager; it stays valid only as long as the
    // manager lives.
    FakeTranscriptionEngine *cloudEngine = nullptr;
    FakeTranscriptionEngine *openAIEngine = nullptr;
    std::unique_ptr<TranscriptionEngineManager> engineManager;
    // Points into the player owned by soundService; it records which sound ids were played.
    FakeEventSoundPlayer *sounds = nullptr;
    std::unique_ptr<SoundService> soundService;
    // Points into an object moved into the controller. make() replaces it with each new
    // controller, so it is valid only while vm lives.
    FakeTranslationRoutes *translation = nullptr;
    FakeFrontmostApplication *frontmost = nullptr;
    // The fake secret store that the keychain reads; tests put keys in it or make every call fail.
    std::shared_ptr<FakeSecretStore> secrets;
    std::shared_ptr<KeychainService> keychain;
    // The controller's timed returns to idle, fired by the test.
    QList<std::pair<QPointer<QObject>, std::function<void()>>> scheduled;
    // Holds raw pointers to the session, the keyboard, the engine manager and the sound service,
    // so it must be destroyed before them (see ~Rig).
    std::unique_ptr<RecordingViewModel> vm;
    // The controller's recording service, whose stop the test can hold.
    GatedAudioRecordingService *audio = nullptr;
    // Every notification of the controller, as "name state/message/targetApp".
    QStringList notes;
    // Identity under which the notification callbacks are registered; ~Rig removes them, because
    // the default center outlives the Rig.
    QObject observer;

    // The order matters: the settings exist and the cloud engine is chosen before the engine
    // manager reads them, and the controller is built last, by make().
    Rig()
    {
        // A settings file inside the temporary directory, removed together with the Rig.
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.json")));
        discovery.devices = {{Mic, QStringLiteral("Test Mic")}};
        defaultInput.ids = QStringList{Mic};
        defaultInput.defaultID = Mic;
        recorders.script.powers = {-10.0f}; // speech
        // The keyboard service reads the fake modifier source and types through the fake paster;
        // keyCallbacksOnlyQueueTheirReaction drives it with keySource.send.
        keyboard = std::make_unique<KeyboardService>(&keySource, &paster);
        // The cloud choice without a key: transcriptions go to the scripted cloud engine.
        defaults->setValue(QStringLiteral("transcriptionEngine"), QStringLiteral("cloud"));
        // Installed before KeychainService is made; lockedKeyringFailsTheDictation shows that
        // keychain reads go through this store.
        secrets = installFakeSecretStore();
        keychain = std::make_shared<KeychainService>();
        // The raw pointers are taken before the engines move into the manager, since afterwards
        // the unique_ptrs are empty.
        auto cloud = std::make_unique<FakeTranscriptionEngine>(QStringLiteral("CloudService"));
        auto openAI = std::make_unique<FakeTranscriptionEngine>(QStringLiteral("OpenAI"));
        cloudEngine = cloud.get();
        openAIEngine = openAI.get();
        // The engines are passed in the order OpenAI, on-device (a real engine over a fake speech
        // factory), cloud. The manager also gets the settings and the keychain, which is how a
        // stored key can change the route.
        engineManager = std::make_unique<TranscriptionEngineManager>(
            TranscriptionEngineManager::Engines{std::move(openAI),
                                                std::make_unique<OnDeviceTranscriptionEngine>(
                                                    std::make_unique<FakeSpeechEngineFactory>()),
                                                std::move(cloud)},
            *defaults, keychain);
        // The player knows only the three theme sounds.
        auto player = std::make_unique<FakeEventSoundPlayer>(ThemeSounds);
        sounds = player.get();
        soundService = std::make_unique<SoundService>(std::move(player), *defaults);
        // Subscribes to the four notification names the controller posts, for the indicator and
        // the translation window.
        for (const QString &name : {RecordingViewModel::notificationRecordingStateChanged(),
                                    RecordingViewModel::notificationShowTranslationPopup(),
                                    RecordingViewModel::notificationHideTranslationPopup(),
                                    RecordingViewModel::notificationShowTranslationNotification()}) {
            NotificationCenter::defaultCenter().addObserver(&observer, name, [this](const Notification &note) {
                // The state, message and targetApp values are joined with no separator, and absent
                // keys add nothing. For example, a popup note becomes "showTranslationPopup
                // xterm", and a note with none of the keys becomes "hideTranslationPopup" once
                // trimmed.
                QString detail = note.userInfo.value(QStringLiteral("state")).toString()
                                 + note.userInfo.value(QStringLiteral("message")).toString()
                                 + note.userInfo.value(QStringLiteral("targetApp")).toString();
                notes.append((note.name + QLatin1Char(' ') + detail).trimmed());
            });
        }
        // The controller is built last, so every service and fake it points at already exists.
        make();
    }
    ~Rig()
    {
        // The controller goes first, while the services it points at and the notes list still
        // exist; only then are the callbacks removed from the global center.
        vm.reset();
        NotificationCenter::defaultCenter().removeObservers(&observer);
    }

    // Builds a controller with fresh translation routes, a fresh frontmost-application fake and a
    // fresh gated recording service, then keeps raw pointers to them.
    void make()
    {
        auto routes = std::make_unique<FakeTranslationRoutes>();
        translation = routes.get();
        auto app = std::make_unique<FakeFrontmostApplication>();
        frontmost = app.get();
        RecordingViewModel::Dependencies deps;
        // The recording backends. Its clock lambda reads Rig::time through this, so later changes
        // made by speak() are seen.
        auto recording = std::make_unique<GatedAudioRecordingService>(AudioRecordingService::Backends{
            &discovery, &defaultInput, &permission, &recorders, defaults.get(), [this] { return time; }});
        audio = recording.get();
        deps.audioService = std::move(recording);
        deps.session = &session;
        deps.keyboardService = keyboard.get();
        deps.engineManager = engineManager.get();
        deps.soundService = soundService.get();
        deps.translation = std::move(routes);
        deps.frontmostApplication = std::move(app);
        deps.keychainService = keychain;
        deps.defaults = defaults.get();
        // Short maintenance interval: tokenIsKeptFreshWhileRecording waits for at least two extra
        // token requests during one recording.
        deps.tokenMaintenanceInterval = 20ms;
        // Takes the place of real timers. Every delay must be 5000 ms, the error display time, and
        // the action is stored with a QPointer to its context, so fireScheduled can skip actions
        // whose context has been destroyed.
        deps.scheduleAfter = [this](std::chrono::milliseconds delay, QObject *context, std::function<void()> action) {
            QCOMPARE(delay, 5000ms);
            scheduled.append({QPointer<QObject>(context), std::move(action)});
        };
        vm = std::make_unique<RecordingViewModel>(std::move(deps));
        // Lines logged while the controller was built are dropped, so log checks see only the
        // test's own actions.
        sharedLogSink().clear();
    }

    // Runs the stored actions whose context still exists.
    void fireScheduled()
    {
        // The list is emptied before running anything, so an action that schedules another leaves
        // it for a later call instead of running it in this loop.
        const auto due = std::exchange(scheduled, {});
        for (const auto &[context, action] : due) {
            // A QPointer becomes null once its context is destroyed, so an action left behind by a
            // destroyed controller does nothing.
            if (context)
                action();
        }
    }

    void set(const char *key, const QVariant &value) { defaults->setValue(QLatin1String(key), value); }

    // Starts the coroutine, waits for it and fails the test if it does not finish or ends by
    // throwing.
    static void run(QCoro::Task<> task)
    {
        auto outcome = TaskOutcome<>::start(std::move(task));
        QVERIFY(outcome->wait());
        QVERIFY(outcome->succeeded());
    }
    // Option and shift are the modifiers held at the press; with option the take runs hands-free
    // (handsFreeAndModifierChords).
    void press(bool option = false, bool shift = false) { run(vm->handleFnKeyPressed(option, shift)); }
    void release() { run(vm->handleFnKeyReleased()); }
    // A take long and loud enough to be kept.
    void speak()
    {
        // Waits, for at most 10 s, for one level report from the live recorder, so audio is
        // flowing. Then it moves the fake clock 2 s, so the take is long enough to be kept.
        QSignalSpy ticks(&vm->audioService(), &AudioRecordingService::audioLevelChanged);
        QVERIFY(ticks.wait(10000));
        time += 2s;
    }
    // A press that must reach Recording, followed by speech; the caller releases.
    void dictate(bool option = false, bool shift = false)
    {
        press(option, shift);
        QCOMPARE(vm->recordingState().kind(), Kind::Recording);
        speak();
    }
    // A new HistoryService over the same settings, so it reads what the controller stored.
    HistoryService history() { return HistoryService(*defaults); }
    // Only the indicator's state notes, without the popup and notification notes.
    QStringList stateNotes() const { return notes.filter(QStringLiteral("recordingStateChanged")); }
    QStringList logged() const { return sharedLogSink().messages(); }
    // Only xterm's translation window opened (nothing recorded, no sound, idle); once the
    // token is read without waiting again, Fn records as usual.
    void checkOnlyTheWindowOpenedThenFnRecords()
    {
        QCOMPARE(notes, QStringList{QStringLiteral("showTranslationPopup xterm")});
        QCOMPARE(recorders.made, 0);
        QVERIFY(sounds->playedIds().isEmpty());
        QCOMPARE(vm->recordingState().kind(), Kind::Idle);

        session.tokenGate.reset();
        dictate();
        release();
        QCOMPARE(paster.pasted, QStringList{QStringLiteral("hello world")});
    }
};
} // namespace

// Test slots; the _data slots feed rows to the slot of the same name.
class TestRecordingViewModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void stateNotifications();
    void plainDictation();
    void keyCallbacksOnlyQueueTheirReaction();
    void handsFreeAndModifierChords();
    void webSearchRecording();
    void translationDecision_data();
    void translationDecision();
    void translationRoutes_data();
    void translationRoutes();
    void rejectedRecordingReturnsToIdle();
    void failedTranscription();
    void lockedKeyringFailsTheDictation();
    void blankTranscriptionIsNeitherTypedNorRecorded_data();
    void blankTranscriptionIsNeitherTypedNorRecorded();
    void unfetchedTextPlaysTheErrorSound();
    void cancelDuringInsertion_data();
    void cancelDuringInsertion();
    void recorderFailureDuringTake_data();
    void recorderFailureDuringTake();
    void staleErrorReturnDoesNotEndALaterError_data();
    void staleErrorReturnDoesNotEndALaterError();
    void startFailure();
    void signInGate();
    void unreadSessionAtPress_data();
    void unreadSessionAtPress();
    void stopAndCancelComeBeforeTheSignInGate();
    void fnControl_data();
    void fnControl();
    void cancelWhileProcessing();
    void lateCancelledRunLeavesNewerTakeAlone();
    void releaseWhileStartIsPending_data();
    void releaseWhileStartIsPending();
    void fnControlDropsAPressWaitingForItsToken();
    void fnPressWhileFnControlReadsTheKeyringIsDropped();
    void controllerGoneWhileTheKeyringIsRead();
    void startCompletingAfterCancelIsStopped();
    void olderStartOpeningLateLeavesTheNewerTakeAlone();
    void releaseWaitsForTheNewerTakeToOpen();
    void takeBegunWhileACancelStopsTheMicrophone();
    void tokenIsKeptFreshWhileRecording();
};

// Runs before every test slot, so log lines left by an earlier test are never counted.
void TestRecordingViewModel::init()
{
    sharedLogSink().clear();
}

// State changes are posted once per call, including repeated identical states, and RecordingState
// equality takes the message into account.
void TestRecordingViewModel::stateNotifications()
{
    Rig rig;
    QVERIFY(rig.notes.isEmpty()); // creation assigns nothing
    // The processing message a new controller shows; translationDecision shows it changing after a
    // translation.
    QCOMPARE(rig.vm->processingMessage(), QStringLiteral("Transcribing..."));
    rig.vm->setRecordingState(RecordingState::idle());
    rig.vm->setRecordingState(RecordingState::idle());
    rig.vm->setRecordingState(RecordingState::error(QStringLiteral("boom")));
    // Idle set twice gives two notes, so the controller does not skip a repeated state.
    QCOMPARE(rig.notes, (QStringList{QStringLiteral("recordingStateChanged idle"), QStringLiteral("recordingStateChanged idle"),
                                     QStringLiteral("recordingStateChanged error")}));
    QCOMPARE(RecordingState::error(QStringLiteral("a")) == RecordingState::error(QStringLiteral("a")), true);
    QCOMPARE(RecordingState::error(QStringLiteral("a")) == RecordingState::error(QStringLiteral("b")), false);
}

// A plain take: language and text case settings reach the engine and the typed text, and the
// history keeps the raw transcription.
void TestRecordingViewModel::plainDictation()
{
    Rig rig;
    rig.set("transcriptionLanguage", QStringLiteral("de"));
    rig.set("textCaseFormat", QStringLiteral("UPPERCASE"));
    rig.dictate();
    // The translation window is hidden before the recording state is announced.
    QCOMPARE(rig.notes, (QStringList{QStringLiteral("hideTranslationPopup"), QStringLiteral("recordingStateChanged recording")}));
    QCOMPARE(rig.sounds->playedIds(), QStringList{QStringLiteral("device-added")});
    QVERIFY(rig.vm->audioLevel() > 0);
    // The recording file exists while the take runs; it is checked again after the release.
    const QUrl file = *rig.vm->audioService().audioFileURL();
    QVERIFY(QFile::exists(file.toLocalFile()));

    rig.release();
    QCOMPARE(rig.stateNotes(), (QStringList{QStringLiteral("recordingStateChanged recording"),
                                            QStringLiteral("recordingStateChanged processing"),
                                            QStringLiteral("recordingStateChanged idle")}));
    QCOMPARE(rig.cloudEngine->calls.size(), 1);
    QCOMPARE(rig.cloudEngine->calls.first().language, QStringLiteral("de"));
    // 2.0 s is the 2 s that speak() moved the clock.
    QCOMPARE(rig.cloudEngine->calls.first().duration.value_or(0), 2.0);
    // The UPPERCASE setting is applied to the typed text only; the history below keeps "hello
    // world".
    QCOMPARE(rig.paster.pasted, QStringList{QStringLiteral("HELLO WORLD")});
    QCOMPARE(rig.paster.cutShort, QList<bool>{false});
    const QList<HistoryItem> history = rig.history().loadHistory();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().originalText, QStringLiteral("hello world")); // without the text case
    QVERIFY(!history.first().wasTranslated && !history.first().translatedText);
    QCOMPARE(rig.sounds->playedIds().last(), QStringLiteral("audio-volume-change"));
    // The audio file is deleted once the take is done.
    QVERIFY(!QFile::exists(file.toLocalFile()));
    QVERIFY(rig.translation->calls.isEmpty());
    const QStringList lines = rig.logged();
    // lang=English appears with translation off, because no targetLanguage was set.
    QVERIFY(lines.contains(QStringLiteral("⚙️ Settings: translate=false, lang=English, srcLang=de, engine=Cloud")));
    QVERIFY(lines.contains(QStringLiteral("🎤 Transcribing via Cloud…")));
    QVERIFY(lines.contains(QStringLiteral("✅ Transcribed: hello world")));
    QVERIFY(lines.contains(QStringLiteral(
        "🔀 Translation decision: enableTranslation=false, shouldTranslate=true, srcMatchesTarget=false, perform=false, targetLang=English")));
}

// Key events from the monitoring keyboard service only queue the controller's reaction, and a
// reaction queued for a destroyed controller does nothing.
void TestRecordingViewModel::keyCallbacksOnlyQueueTheirReaction()
{
    Rig rig;
    rig.keyboard->startMonitoring();
    // Sends the Function modifier as though Fn went down.
    rig.keySource.send(ModifierFlag::Function);
    // The callback has returned; the reaction has not run yet.
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    // QTRY_COMPARE spins the event loop until the queued reaction has started the take.
    QTRY_COMPARE(rig.vm->recordingState().kind(), Kind::Recording);
    rig.speak();
    // No modifiers: Fn comes up, which ends the take.
    rig.keySource.send(0);
    QTRY_COMPARE(rig.paster.pasted, QStringList{QStringLiteral("hello world")});
    QTRY_COMPARE(rig.vm->recordingState().kind(), Kind::Idle);

    // Gone controller: a queued reaction finds nothing to run on.
    rig.keySource.send(ModifierFlag::Function);
    // The controller is destroyed while the second press's reaction is still queued.
    rig.vm.reset();
    QTest::qWait(20);
    // Still one recorder: the queued press after the reset never opened a microphone.
    QCOMPARE(rig.recorders.made, 1);
}

// Option at the press, or during a held take, makes the take hands-free; Command toggles
// transcribe-only on each key-down only; modifiers in idle do nothing.
void TestRecordingViewModel::handsFreeAndModifierChords()
{
    Rig rig;
    // Option at the press: the release leaves it running; the next press stops it.
    rig.dictate(true, false);
    QVERIFY(rig.vm->isHandsFreeMode());
    QVERIFY(rig.logged().contains(QStringLiteral("🆓 Hands-free mode")));
    rig.release();
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Recording);
    // Command toggles transcribe-only, twice back.
    Rig::run(rig.vm->handleCommandKeyChanged(true));
    QVERIFY(rig.vm->isTranscribeOnlyMode());
    Rig::run(rig.vm->handleCommandKeyChanged(false));
    QVERIFY(rig.vm->isTranscribeOnlyMode());
    Rig::run(rig.vm->handleCommandKeyChanged(true));
    QVERIFY(!rig.vm->isTranscribeOnlyMode());
    QVERIFY(rig.logged().contains(QStringLiteral("⌘ Transcribe-only mode")));
    QVERIFY(rig.logged().contains(QStringLiteral("⌘ Translation enabled")));
    // In hands-free mode the next press stops the take and types it, instead of starting a new
    // one.
    rig.press();
    QVERIFY(rig.logged().contains(QStringLiteral("🛑 Stopping hands-free")));
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    QCOMPARE(rig.paster.pasted.size(), 1);
    // Still one recorder: the release ended nothing and started nothing.
    rig.release(); // that press's release does nothing
    QCOMPARE(rig.recorders.made, 1);

    // Option pressed during a held recording turns hands-free on; modifiers in idle do nothing.
    Rig::run(rig.vm->handleCommandKeyChanged(true));
    Rig::run(rig.vm->handleOptionKeyChanged(true));
    QVERIFY(!rig.vm->isTranscribeOnlyMode() && !rig.vm->isHandsFreeMode());
    rig.dictate();
    Rig::run(rig.vm->handleOptionKeyChanged(true));
    QVERIFY(rig.vm->isHandsFreeMode());
    QVERIFY(rig.logged().contains(QStringLiteral("⌥ Hands-free mode activated")));
    // The key-up leaves hands-free on; only the stopping press ends it.
    Rig::run(rig.vm->handleOptionKeyChanged(false)); // never switched off here
    QVERIFY(rig.vm->isHandsFreeMode());
    rig.release();
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Recording);
    rig.press();
    QCOMPARE(rig.paster.pasted.size(), 2);
    // Hands-free is cleared once the take it belonged to has ended.
    QVERIFY(!rig.vm->isHandsFreeMode());
}

// Shift during a take turns it into a web search: the raw transcription is opened as a search URL
// and is neither typed, translated nor case-changed, yet it is kept in the history.
void TestRecordingViewModel::webSearchRecording()
{
    Rig rig;
    // Collects the URLs opened during the test, so no browser starts.
    UrlCatcher catcher;
    rig.set("enableTranslation", true);
    rig.set("targetLanguage", QStringLiteral("German"));
    rig.set("textCaseFormat", QStringLiteral("UPPERCASE"));
    // A transcription with characters that must be escaped in a query.
    rig.cloudEngine->answer = [] { return TranscriptionResult{QStringLiteral("C++ & Rust"), {}, {}}; };
    rig.dictate();
    Rig::run(rig.vm->handleShiftKeyChanged(true));
    QVERIFY(rig.vm->isPerplexityMode());
    QVERIFY(rig.logged().contains(QStringLiteral("⇧ Perplexity mode activated")));
    rig.release();

    QCOMPARE(catcher.urls.size(), 1);
    // '+' is encoded as %2B, '&' as %26 and the spaces as %20. The text is not uppercased even
    // though UPPERCASE is set.
    QCOMPARE(catcher.urls.first().toEncoded(), QByteArray("https://www.perplexity.ai/search?q=C%2B%2B%20%26%20Rust"));
    QVERIFY(rig.paster.pasted.isEmpty());
    // No translation request even though translation is enabled with German as target.
    QVERIFY(rig.translation->calls.isEmpty());
    const QList<HistoryItem> history = rig.history().loadHistory();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().originalText, QStringLiteral("C++ & Rust"));
    QVERIFY(!history.first().translatedText);
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    QCOMPARE(rig.sounds->playedIds().last(), QStringLiteral("audio-volume-change"));
}

void TestRecordingViewModel::translationDecision_data()
{
    // enable and target are QVariants, so rows can leave a setting unset (an invalid QVariant) or
    // store a non-string value.
    QTest::addColumn<QVariant>("enable");
    QTest::addColumn<QVariant>("target");
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<bool>("transcribeOnly");
    QTest::addColumn<QString>("expectedTarget"); // empty: no translation
    QTest::addColumn<QString>("settingsLine");
    const QVariant on(true);
    // With no spoken language the log shows srcLang=auto, and the text is translated into the
    // target.
    QTest::newRow("auto-detect translates") << on << QVariant(QStringLiteral("English")) << QString() << false
                                            << "English" << "translate=true, lang=English, srcLang=auto";
    // The spoken language already is the target, so nothing is translated.
    QTest::newRow("spoken is the target") << on << QVariant(QStringLiteral("English")) << "en" << false << QString()
                                          << "translate=true, lang=English, srcLang=en";
    // zh spoken with a Chinese variant as target is also taken as a match.
    QTest::newRow("Chinese into a Chinese variant") << on << QVariant(QStringLiteral("Chinese (Simplified)")) << "zh"
                                                    << false << QString()
                                                    << "translate=true, lang=Chinese (Simplified), srcLang=zh";
    // The row's name states the case: ms spoken must not count as matching Malayalam, so the text
    // is translated.
    QTest::newRow("Malay is not Malayalam") << on << QVariant(QStringLiteral("Malayalam")) << "ms" << false
                                            << "Malayalam" << "translate=true, lang=Malayalam, srcLang=ms";
    // "None" as target turns translation off in the settings line, which then shows English.
    QTest::newRow("target None") << on << QVariant(QStringLiteral("None")) << QString() << false << QString()
                                 << "translate=false, lang=English, srcLang=auto";
    // With no target stored, English is the target.
    QTest::newRow("target absent") << on << QVariant() << QString() << false << "English"
                                   << "translate=true, lang=English, srcLang=auto";
    // Translation off still logs the chosen target, German, but nothing is translated.
    QTest::newRow("translation off") << QVariant(false) << QVariant(QStringLiteral("German")) << QString() << false
                                     << QString() << "translate=false, lang=German, srcLang=auto";
    // Transcribe-only keeps translate=true in the settings line; the decision line then logs
    // shouldTranslate=false.
    QTest::newRow("transcribe-only") << on << QVariant(QStringLiteral("German")) << QString() << true << QString()
                                     << "translate=true, lang=German, srcLang=auto";
}

void TestRecordingViewModel::translationDecision()
{
    QFETCH(QVariant, enable);
    QFETCH(QVariant, target);
    QFETCH(QString, spoken);
    QFETCH(bool, transcribeOnly);
    QFETCH(QString, expectedTarget);
    QFETCH(QString, settingsLine);
    Rig rig;
    rig.set("enableTranslation", enable);
    // Only a valid QVariant is stored, so the "target absent" row leaves the key unset.
    if (target.isValid())
        rig.set("targetLanguage", target);
    // Stored even when empty; an empty language appears as srcLang=auto.
    rig.set("transcriptionLanguage", spoken);
    rig.dictate();
    // Command pressed during the take turns on transcribe-only for it.
    if (transcribeOnly)
        Rig::run(rig.vm->handleCommandKeyChanged(true));
    rig.release();

    QVERIFY(rig.logged().contains(QStringLiteral("⚙️ Settings: ") + settingsLine + QStringLiteral(", engine=Cloud")));
    const HistoryItem item = rig.history().loadHistory().value(0);
    if (expectedTarget.isEmpty()) {
        QVERIFY(rig.translation->calls.isEmpty());
        QCOMPARE(rig.paster.pasted, QStringList{QStringLiteral("hello world")});
        QVERIFY(!item.wasTranslated && !item.translatedText && !item.targetLanguage);
        if (transcribeOnly)
            QVERIFY(rig.logged().filter(QStringLiteral("shouldTranslate=false")).size() == 1);
        return;
    }
    // The fake route records "route: text -> target {context}"; the braces are empty because
    // personalization is off here.
    QCOMPARE(rig.translation->calls, QStringList{QStringLiteral("cloud: hello world -> %1 {}").arg(expectedTarget)});
    // The fake route answers with the target in brackets before the text, for example "[English]
    // hello world".
    const QString translated = QStringLiteral("[%1] hello world").arg(expectedTarget);
    QCOMPARE(rig.paster.pasted, QStringList{translated});
    QVERIFY(item.wasTranslated);
    QCOMPARE(item.originalText, QStringLiteral("hello world"));
    QCOMPARE(item.translatedText, translated);
    // Recorded as auto-detected in every translating row, including the ms row where a spoken
    // language was set.
    QCOMPARE(item.sourceLanguage, QStringLiteral("Auto-detected"));
    QCOMPARE(item.targetLanguage, expectedTarget);
    // After a translation the processing message has become the translating one.
    QCOMPARE(rig.vm->processingMessage(), QStringLiteral("Translating…"));
}

void TestRecordingViewModel::translationRoutes_data()
{
    // An invalid QVariant stores no key; an empty string stores an empty one.
    QTest::addColumn<QVariant>("storedKey"); // invalid: none
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("call"); // empty: no translation request
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("logLine");
    const QVariant key(QStringLiteral("sk-user"));
    // The user's own key routes the translation directly to OpenAI, with the key shown in
    // brackets, even when signed out.
    QTest::newRow("own key, signed out") << key << false << false
                                         << "openai: hello world -> German [sk-user] {I write code}"
                                         << "[GERMAN] HELLO WORLD" << "🌍 Translating to German via direct…";
    // Signed in without a key, the translation goes through the service.
    QTest::newRow("service") << QVariant() << true << false << "cloud: hello world -> German {I write code}"
                             << "[GERMAN] HELLO WORLD" << "🌍 Translating to German via API…";
    // An empty stored key counts as no key.
    QTest::newRow("empty key uses the service") << QVariant(QString()) << true << false
                                                << "cloud: hello world -> German {I write code}"
                                                << "[GERMAN] HELLO WORLD" << "🌍 Translating to German via API…";
    // No key and signed out: the transcription is typed untranslated, with a warning logged.
    QTest::newRow("no means") << QVariant() << false << false << QString() << "HELLO WORLD"
                              << "⚠️ No translation capability, using transcribed text";
    // The route throws: the original text is typed, and the error's message is logged.
    QTest::newRow("translation fails") << QVariant() << true << true << "cloud: hello world -> German {I write code}"
                                       << "HELLO WORLD"
                                       << "⚠️ Translation failed (Server error. Please try again.), using original text";
}

void TestRecordingViewModel::translationRoutes()
{
    QFETCH(QVariant, storedKey);
    QFETCH(bool, signedIn);
    QFETCH(bool, fails);
    QFETCH(QString, call);
    QFETCH(QString, typed);
    QFETCH(QString, logLine);
    Rig rig;
    rig.set("enableTranslation", true);
    rig.set("targetLanguage", QStringLiteral("German"));
    rig.set("textCaseFormat", QStringLiteral("UPPERCASE"));
    rig.set("enablePersonalization", true);
    rig.set("personalizationContext", QStringLiteral("I write code"));
    // The key is saved, and the save awaited, before the take starts.
    if (storedKey.isValid())
        quillora::test::await(rig.keychain->save(storedKey.toString()));
    if (fails)
        rig.translation->answer = [](const QString &, const QString &) -> QString {
            throw QuilloraAPIError::serverError(QStringLiteral("Server error. Please try again."));
        };
    rig.dictate();
    rig.session.signedIn = signedIn; // signing out during the take
    rig.release();

    QCOMPARE(rig.translation->calls, call.isEmpty() ? QStringList() : QStringList{call});
    QCOMPARE(rig.paster.pasted, QStringList{typed});
    QVERIFY2(rig.logged().contains(logLine), qPrintable(rig.logged().join(QLatin1Char('\n'))));
    const HistoryItem item = rig.history().loadHistory().value(0);
    // Derived from the typed text: both untranslated rows type "HELLO WORLD".
    const bool translated = typed != QLatin1String("HELLO WORLD");
    // A translation that did not happen is recorded as none.
    QCOMPARE(item.wasTranslated, translated);
    QCOMPARE(item.translatedText.has_value(), translated);
    if (translated)
        QCOMPARE(*item.translatedText, QStringLiteral("[German] hello world")); // as it came back
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    QCOMPARE(rig.sounds->playedIds().last(), QStringLiteral("audio-volume-change"));
}

// A take released with no time on the fake clock is dropped without transcription.
void TestRecordingViewModel::rejectedRecordingReturnsToIdle()
{
    Rig rig;
    rig.press();
    rig.release(); // no time passed: too short
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    QVERIFY(rig.cloudEngine->calls.isEmpty());
    // Only the start sound: a rejected take plays neither the success sound nor the error sound.
    QCOMPARE(rig.sounds->playedIds(), QStringList{QStringLiteral("device-added")});
    QCOMPARE(rig.stateNotes().last(), QStringLiteral("recordingStateChanged idle"));
}

// The user's own key is stored, but the keyring is locked when the take picks its engine:
// the take fails with the keyring's error; neither service hears the audio.
void TestRecordingViewModel::lockedKeyringFailsTheDictation()
{
    Rig rig;
    // The own key is stored under the keychain's service and account, so the manager would choose
    // OpenAI if the read succeeded.
    rig.secrets->items.insert({KeychainService::service(), KeychainService::account()}, "sk-own");
    // Every read of the store now fails with a locked keyring.
    rig.secrets->failEveryCallWith = SecretStatus::KeyringLocked;
    rig.dictate();
    rig.release();
    // The state's message is the keyring error's description behind the transcription-failure
    // prefix.
    const QString message = QStringLiteral("Transcription failed: ")
                            + KeychainError::unableToRetrieve(SecretStatus::KeyringLocked).errorDescription();
    QCOMPARE(rig.vm->recordingState(), RecordingState::error(message));
    QCOMPARE(rig.sounds->playedIds().last(), QStringLiteral("dialog-error"));
    QVERIFY(rig.cloudEngine->calls.isEmpty());
    QVERIFY(rig.openAIEngine->calls.isEmpty());
    QVERIFY(rig.paster.pasted.isEmpty());
}

// A failing engine puts the controller in the error state with the engine's message, plays the
// error sound, deletes the audio and keeps nothing; after the error display time it goes back to
// idle.
void TestRecordingViewModel::failedTranscription()
{
    Rig rig;
    // Every transcription throws, as an engine that is not ready.
    rig.cloudEngine->answer = []() -> TranscriptionResult { throw TranscriptionError::engineNotReady(); };
    rig.dictate();
    const QUrl file = *rig.vm->audioService().audioFileURL();
    rig.release();
    const QString message = QStringLiteral("Transcription failed: ") + TranscriptionError::engineNotReady().errorDescription();
    QCOMPARE(rig.vm->recordingState(), RecordingState::error(message));
    QCOMPARE(rig.vm->errorMessage(), message);
    QCOMPARE(rig.sounds->playedIds().last(), QStringLiteral("dialog-error"));
    QVERIFY(!QFile::exists(file.toLocalFile()));
    QVERIFY(rig.paster.pasted.isEmpty());
    QVERIFY(rig.history().loadHistory().isEmpty());
    // Any line starting with the failure mark counts; the exact wording is not checked here.
    const auto failureLine = std::find_if(sharedLogSink().lines().cbegin(), sharedLogSink().lines().cend(),
                                          [](const auto &line) { return line.message.startsWith(QStringLiteral("❌ ")); });
    QVERIFY(failureLine != sharedLogSink().lines().cend());

    // Presses do nothing in the error state; 5 s later it is idle, the message kept.
    rig.press();
    // The press in the error state opened no second recorder.
    QCOMPARE(rig.recorders.made, 1);
    // Exactly one timed return was requested; its 5000 ms delay is checked in make().
    QCOMPARE(rig.scheduled.size(), 1);
    rig.fireScheduled();
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    QCOMPARE(rig.vm->errorMessage(), message);
}

// Blank text includes tabs, line breaks, no-break spaces and ideographic spaces, not just ASCII
// spaces.
void TestRecordingViewModel::blankTranscriptionIsNeitherTypedNorRecorded_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces") << QStringLiteral("   ");
    QTest::newRow("line breaks and tabs") << QStringLiteral("\n\t \r\n");
    QTest::newRow("no-break and ideographic spaces") << QStringLiteral("\u00a0\u3000");
}

// A transcription that is only whitespace is dropped: nothing is translated, typed or stored, the
// error sound plays, yet the state goes straight back to idle.
void TestRecordingViewModel::blankTranscriptionIsNeitherTypedNorRecorded()
{
    QFETCH(QString, text);
    Rig rig;
    rig.set("enableTranslation", true);
    rig.set("targetLanguage", QStringLiteral("German"));
    // The engine returns the row's blank text as the transcription.
    rig.cloudEngine->answer = [text] { return TranscriptionResult{text, {}, {}}; };
    rig.dictate();
    const QUrl file = *rig.vm->audioService().audioFileURL();
    rig.release();

    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    QVERIFY(rig.paster.pasted.isEmpty());
    QVERIFY(rig.history().loadHistory().isEmpty());
    QVERIFY(rig.translation->calls.isEmpty());
    // Exactly the start sound then the error sound.
    QCOMPARE(rig.sounds->playedIds(), (QStringList{QStringLiteral("device-added"), QStringLiteral("dialog-error")}));
    QVERIFY(!QFile::exists(file.toLocalFile()));
    QVERIFY(rig.scheduled.isEmpty()); // no error state to return from
    const QList<MemoryLogSink::Line> lines = sharedLogSink().lines();
    const auto line = std::find_if(lines.cbegin(), lines.cend(), [](const MemoryLogSink::Line &entry) {
        return entry.message == QStringLiteral("🔇 No speech recognized");
    });
    QVERIFY(line != lines.cend());
    // Logged at info level in the Transcription category, not as an error.
    QCOMPARE(levelName(line->level), QStringLiteral("info"));
    QCOMPARE(line->category, QStringLiteral("Transcription"));

    // The next take is typed as usual.
    rig.cloudEngine->answer = [] { return TranscriptionResult{QStringLiteral("hello world"), {}, {}}; };
    rig.dictate();
    rig.release();
    // The next take is translated with German as the target, since translation is still on.
    QCOMPARE(rig.paster.pasted, QStringList{QStringLiteral("[German] hello world")});
}

// The paster types the text, but the focused application never fetches it: the take still counts
// as done and kept, yet the error sound replaces the success sound.
void TestRecordingViewModel::unfetchedTextPlaysTheErrorSound()
{
    Rig rig;
    rig.paster.fetched = false; // the focused application never asks for the text
    rig.dictate();
    rig.release();
    QCOMPARE(rig.paster.pasted, QStringList{QStringLiteral("hello world")});
    QCOMPARE(rig.sounds->playedIds(), (QStringList{QStringLiteral("device-added"), QStringLiteral("dialog-error")}));
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    // The text can still be copied from the history.
    QCOMPARE(rig.history().loadHistory().value(0).originalText, QStringLiteral("hello world"));
}

void TestRecordingViewModel::cancelDuringInsertion_data()
{
    QTest::addColumn<bool>("newTake");
    QTest::newRow("cancel only") << false;
    QTest::newRow("cancel, then a new take") << true;
}

// The insertion runs whole once begun, but a run cancelled meanwhile no longer owns the
// state: its end must not make a newer take look idle while the microphone records.
void TestRecordingViewModel::cancelDuringInsertion()
{
    QFETCH(bool, newTake);
    Rig rig;
    // The gate holds the paster's insertion until it is opened.
    rig.paster.gate = std::make_shared<Gate>();
    rig.dictate();
    // The release runs in the background, so the test can act while the insertion waits.
    auto stop = TaskOutcome<>::start(rig.vm->handleFnKeyReleased());
    // Waits until the insertion has begun.
    QTRY_COMPARE(rig.paster.started, 1);
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Processing);
    rig.press(); // cancels the run that is typing
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    // The release of the cancelling press.
    rig.release();
    if (newTake)
        rig.dictate();
    // The state and sounds as they are before the old insertion ends; the notes are cleared so any
    // note posted by that end would show.
    const Kind before = rig.vm->recordingState().kind();
    const QStringList soundsBefore = rig.sounds->playedIds();
    rig.notes.clear();

    rig.paster.gate->open(); // the old insertion ends now
    QVERIFY(stop->wait());
    QCOMPARE(rig.paster.pasted, QStringList{QStringLiteral("hello world")});
    // The cancelled insertion still ran to its end; it was never cut short.
    QCOMPARE(rig.paster.cutShort, QList<bool>{false}); // never cut short, even when cancelled
    QCOMPARE(rig.vm->recordingState().kind(), before);
    QVERIFY(rig.notes.isEmpty());
    QCOMPARE(rig.sounds->playedIds(), soundsBefore); // no end sound for a cancelled run
    // The microphone runs only when a new take was begun.
    QCOMPARE(rig.vm->audioService().isRecording(), newTake);
    if (!newTake)
        return;
    // The new take goes on to be typed.
    rig.paster.gate.reset();
    rig.release();
    QCOMPARE(rig.paster.pasted, (QStringList{QStringLiteral("hello world"), QStringLiteral("hello world")}));
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    QCOMPARE(rig.sounds->playedIds().last(), QStringLiteral("audio-volume-change"));
}

void TestRecordingViewModel::recorderFailureDuringTake_data()
{
    // "midway", "disk full" and "write" are failures reported while the key is held; "finish" is a
    // file that fails to close at the release.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("handsFree");
    QTest::addColumn<QString>("message");
    const QString server = QStringLiteral("Recording failed: the audio server stopped");
    QTest::newRow("audio server gone") << QStringLiteral("midway") << false << server;
    QTest::newRow("audio server gone, hands-free") << QStringLiteral("midway") << true << server;
    // The encode error's second argument marks it as disk full, which gives a message of its own.
    QTest::newRow("disk full") << QStringLiteral("disk full") << false
                               << QStringLiteral("Recording failed: the disk is full");
    QTest::newRow("write error") << QStringLiteral("write") << false
                                 << QStringLiteral("Recording failed: the audio file could not be written");
    // The same message as a write error, because the file could not be closed.
    QTest::newRow("not finished at the release") << QStringLiteral("finish") << false
                                                 << QStringLiteral("Recording failed: the audio file could not be written");
}

// A take the recorder lost is a failure the user sees at once, not a take that silently
// vanishes at the release.
void TestRecordingViewModel::recorderFailureDuringTake()
{
    QFETCH(QString, failure);
    QFETCH(bool, handsFree);
    QFETCH(QString, message);
    Rig rig;
    if (failure == QLatin1String("finish"))
        rig.recorders.script.finishError = QStringLiteral("Closing the audio file failed: I/O error");
    rig.dictate(handsFree, false);
    const QUrl file = *rig.vm->audioService().audioFileURL();
    if (failure == QLatin1String("midway"))
        rig.recorders.last()->failMidway();
    else if (failure == QLatin1String("disk full"))
        rig.recorders.last()->reportEncodeError(QStringLiteral("No space left on device"), true);
    else if (failure == QLatin1String("write"))
        rig.recorders.last()->reportEncodeError(QStringLiteral("Input/output error"));
    else
        rig.release();
    // While the key is still held (or the hands-free take would run on).
    QTRY_COMPARE(rig.vm->recordingState(), RecordingState::error(message));
    QCOMPARE(rig.vm->errorMessage(), message);
    QCOMPARE(rig.sounds->playedIds(), (QStringList{QStringLiteral("device-added"), QStringLiteral("dialog-error")}));
    // The take's file is removed, the microphone is off and hands-free is cleared, even for the
    // hands-free row.
    QVERIFY(!QFile::exists(file.toLocalFile()));
    QVERIFY(!rig.vm->audioService().isRecording());
    QVERIFY(!rig.vm->isHandsFreeMode());
    QVERIFY(rig.logged().contains(QStringLiteral("❌ ") + message));

    rig.release(); // the key comes up: nothing more
    QCOMPARE(rig.vm->recordingState(), RecordingState::error(message));
    // The failed take was never sent to an engine or stored.
    QVERIFY(rig.cloudEngine->calls.isEmpty());
    QVERIFY(rig.history().loadHistory().isEmpty());
    // Still the same two sounds: the later key-up plays nothing.
    QCOMPARE(rig.sounds->playedIds().size(), 2);
    // One timed return for this error.
    QCOMPARE(rig.scheduled.size(), 1);
    rig.fireScheduled(); // 5 s later
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);

    // The next take records and is typed.
    rig.recorders.script.finishError.reset();
    rig.dictate();
    rig.release();
    QCOMPARE(rig.paster.pasted, QStringList{QStringLiteral("hello world")});
}

// The later error is a failed transcription, a start failure or a recording lost midway.
void TestRecordingViewModel::staleErrorReturnDoesNotEndALaterError_data()
{
    QTest::addColumn<QString>("later");
    QTest::newRow("failed transcription") << QStringLiteral("transcription");
    QTest::newRow("start failure") << QStringLiteral("start");
    QTest::newRow("recording lost") << QStringLiteral("recording");
}

// A timed return left by a first error that was dismissed early must not end a second error shown
// afterwards.
void TestRecordingViewModel::staleErrorReturnDoesNotEndALaterError()
{
    QFETCH(QString, later);
    Rig rig;
    // The first take fails in the engine; the "transcription" row's second take fails the same
    // way.
    rig.cloudEngine->answer = []() -> TranscriptionResult { throw TranscriptionError::engineNotReady(); };
    rig.dictate();
    rig.release();
    // Keeps the first error's return aside and empties the list, so fireScheduled below runs only
    // the later error's returns.
    auto first = rig.scheduled;
    rig.scheduled.clear();
    rig.vm->setRecordingState(RecordingState::idle()); // the indicator's dismiss
    if (later == QLatin1String("transcription")) {
        rig.dictate();
        rig.release();
    } else if (later == QLatin1String("start")) {
        // The microphone is refused, so the press fails at start.
        rig.permission.current = MicrophonePermission::Status::Denied;
        rig.press();
    } else {
        rig.dictate();
        // The recorder is lost while the key is held; QTRY_COMPARE waits for the controller to
        // notice.
        rig.recorders.last()->failMidway();
        QTRY_COMPARE(rig.vm->recordingState().kind(), Kind::Error);
    }
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Error);
    const RecordingState laterError = rig.vm->recordingState();
    // The first failure's timer fires now: the later error stays.
    first.first().second();
    QCOMPARE(rig.vm->recordingState(), laterError);
    // The error message stays that of the later error.
    QCOMPARE(rig.vm->errorMessage(), laterError.message());
    rig.fireScheduled();
    // A start failure waits for the dismiss; the others end after their own display time.
    QCOMPARE(rig.vm->recordingState().kind(), later == QLatin1String("start") ? Kind::Error : Kind::Idle);
}

void TestRecordingViewModel::startFailure()
{
    Rig rig;
    rig.permission.current = MicrophonePermission::Status::Denied;
    // Held option and shift must not leave hands-free or the search mode set after a failed start.
    rig.press(true, true);
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Error);
    QVERIFY(!rig.vm->errorMessage().isEmpty());
    // The state's message and errorMessage are the same text.
    QCOMPARE(rig.vm->recordingState().message(), rig.vm->errorMessage());
    QCOMPARE(rig.sounds->playedIds(), (QStringList{QStringLiteral("device-added"), QStringLiteral("dialog-error")}));
    // No timed return, and no modes left over for the next dictation.
    QVERIFY(rig.scheduled.isEmpty());
    QVERIFY(!rig.vm->isHandsFreeMode() && !rig.vm->isPerplexityMode());
    // A press while this error is shown changes nothing.
    rig.press();
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Error);

    // The indicator's dismiss, then it works again.
    rig.vm->setErrorMessage(QString());
    rig.vm->setRecordingState(RecordingState::idle());
    // The microphone is allowed again, so the next take can start.
    rig.permission.current = MicrophonePermission::Status::Authorized;
    rig.dictate();
    rig.release();
    QCOMPARE(rig.paster.pasted, QStringList{QStringLiteral("hello world")});
}

// Signed out, each press opens sign-in and shows a notification, and no token is asked for. Signed
// in, a token error of the unauthorised or not-signed-in kind prompts sign-in as well, while any
// other error lets the take start.
void TestRecordingViewModel::signInGate()
{
    Rig rig;
    rig.session.signedIn = false;
    rig.press();
    rig.press();
    // Two presses, two sign-ins: repeated presses are not merged.
    QCOMPARE(rig.session.signIns, 2);
    QCOMPARE(rig.notes, (QStringList{QStringLiteral("showTranslationNotification Sign in to start using Quillora"),
                                     QStringLiteral("showTranslationNotification Sign in to start using Quillora")}));
    // No token was requested while signed out.
    QCOMPARE(rig.session.tokenRequests, 0);
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);

    // The token check: unauthorised and signed out prompt; anything else lets the take start.
    rig.session.signedIn = true;
    for (const auto &error : {std::make_exception_ptr(QuilloraAPIError::unauthorized()),
                              std::make_exception_ptr(QuilloraAPIError::notSignedIn())}) {
        rig.session.tokenError = error;
        rig.press();
        QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    }
    // Both token errors opened sign-in, raising the count from 2 to 4.
    QCOMPARE(rig.session.signIns, 4);
    // A server error is not a sign-in problem, so the take records.
    rig.session.tokenError = std::make_exception_ptr(QuilloraAPIError::serverError(QStringLiteral("down")));
    rig.press();
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Recording);
    QCOMPARE(rig.session.signIns, 4);
}

// Signed out only because the keyring could not be read at start: Fn, and Fn+Control for the
// translation window, read it again. A keyring still locked is shown as such (not a sign-in
// page); a session there now is used at once.
void TestRecordingViewModel::unreadSessionAtPress_data()
{
    // Rows combine Fn or Fn+Control with one of three outcomes of reading the stored session
    // again.
    QTest::addColumn<bool>("withControl");
    QTest::addColumn<QString>("keyring"); // "still locked", "session there", "no session"
    QTest::addColumn<Kind>("state");
    QTest::addColumn<int>("signIns");
    QTest::addColumn<bool>("popup");
    for (const bool control : {false, true}) {
        const char *const keys = control ? "Fn+Control, " : "Fn, ";
        QTest::addRow("%sstill locked", keys) << control << QStringLiteral("still locked") << Kind::Error << 0 << false;
        // With a session found, Fn records while Fn+Control leaves the controller idle and opens
        // the window.
        QTest::addRow("%ssession there now", keys) << control << QStringLiteral("session there")
                                                    << (control ? Kind::Idle : Kind::Recording) << 0 << control;
        // With no session after all, one sign-in is opened.
        QTest::addRow("%sno session after all", keys) << control << QStringLiteral("no session") << Kind::Idle << 1 << false;
    }
}

void TestRecordingViewModel::unreadSessionAtPress()
{
    QFETCH(bool, withControl);
    QFETCH(QString, keyring);
    QFETCH(Kind, state);
    QFETCH(int, signIns);
    QFETCH(bool, popup);
    Rig rig;
    rig.frontmost->application = RunningApplication{QStringLiteral("XTerm"), QStringLiteral("xterm"), 0, {}};
    rig.session.signedIn = false;
    // Signed out only because the stored session was never read.
    rig.session.storedSessionUnread = true;
    if (keyring == QLatin1String("still locked"))
        rig.session.tokenError = std::make_exception_ptr(KeychainError::unableToRetrieve(SecretStatus::KeyringLocked));
    else if (keyring == QLatin1String("no session"))
        rig.session.tokenError = std::make_exception_ptr(QuilloraAPIError::notSignedIn());
    if (withControl)
        Rig::run(rig.vm->handleFnCtrlPressed());
    else
        rig.press();
    // The session is read exactly once, whichever key was used.
    QCOMPARE(rig.session.tokenRequests, 1);
    QCOMPARE(rig.vm->recordingState().kind(), state);
    QCOMPARE(rig.session.signIns, signIns);
    QCOMPARE(rig.notes.contains(QStringLiteral("showTranslationPopup xterm")), popup);
    if (state == Kind::Error) {
        // The error shown is the keyring error itself, without the transcription-failure prefix.
        const QString message = KeychainError::unableToRetrieve(SecretStatus::KeyringLocked).errorDescription();
        QCOMPARE(rig.vm->errorMessage(), message);
        QCOMPARE(rig.sounds->playedIds().last(), QStringLiteral("dialog-error"));
        // Logged as every failed take is.
        const QList<MemoryLogSink::Line> lines = sharedLogSink().lines();
        const auto line = std::find_if(lines.cbegin(), lines.cend(), [&](const MemoryLogSink::Line &entry) {
            return entry.message == QStringLiteral("❌ ") + message;
        });
        QVERIFY2(line != lines.cend(), qPrintable(rig.logged().join(QLatin1Char('\n'))));
        QCOMPARE(levelName(line->level), QStringLiteral("error"));
    }
}

// Stopping a hands-free take and cancelling a run that is processing both work while signed out,
// without any sign-in prompt.
void TestRecordingViewModel::stopAndCancelComeBeforeTheSignInGate()
{
    Rig rig;
    // A hands-free take whose session ends midway can still be stopped by Fn.
    rig.dictate(true, false);
    rig.session.signedIn = false;
    // The press stops and types the take instead of hitting the sign-in gate.
    rig.press();
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    QCOMPARE(rig.paster.pasted, QStringList{QStringLiteral("hello world")});
    QCOMPARE(rig.session.signIns, 0);

    // A run that is processing can still be cancelled.
    rig.session.signedIn = true;
    // Holds the next transcription, so the run stays in Processing.
    rig.cloudEngine->gate = std::make_shared<Gate>();
    rig.dictate();
    auto stop = TaskOutcome<>::start(rig.vm->handleFnKeyReleased());
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Processing);
    rig.session.signedIn = false;
    rig.press();
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    rig.cloudEngine->gate->open();
    QVERIFY(stop->wait());
    // Still only the first take's text: the cancelled run typed nothing.
    QCOMPARE(rig.paster.pasted.size(), 1);
}

void TestRecordingViewModel::fnControl_data()
{
    // enabled is the enableTextTranslation setting; an invalid QVariant leaves it unset.
    QTest::addColumn<QVariant>("enabled");
    QTest::addColumn<QString>("state"); // idle, recording, processing, error
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QStringList>("expected");
    const QString popup = QStringLiteral("showTranslationPopup xterm");
    const QString toast = QStringLiteral("showTranslationNotification Sign in to start using Quillora");
    // Unset, the window opens for the frontmost application.
    QTest::newRow("idle") << QVariant() << "idle" << true << QStringList{popup};
    // A non-boolean value counts as on.
    QTest::newRow("switch not a Bool") << QVariant(QStringLiteral("no")) << "idle" << true << QStringList{popup};
    // Switched off, nothing is shown, not even the sign-in notification while signed out.
    QTest::newRow("switched off") << QVariant(false) << "idle" << false << QStringList();
    // On but signed out, the sign-in notification replaces the window.
    QTest::newRow("signed out") << QVariant(true) << "idle" << false << QStringList{toast};
    // A running take is cancelled to idle, then the window opens.
    QTest::newRow("recording") << QVariant() << "recording" << true
                               << QStringList{QStringLiteral("recordingStateChanged idle"), popup};
    // While processing, and while an error is shown, Fn+Control does nothing.
    QTest::newRow("processing") << QVariant() << "processing" << true << QStringList();
    QTest::newRow("error") << QVariant() << "error" << true << QStringList();
}

void TestRecordingViewModel::fnControl()
{
    QFETCH(QVariant, enabled);
    QFETCH(QString, state);
    QFETCH(bool, signedIn);
    QFETCH(QStringList, expected);
    Rig rig;
    if (enabled.isValid())
        rig.set("enableTextTranslation", enabled);
    rig.frontmost->application = RunningApplication{QStringLiteral("XTerm"), QStringLiteral("xterm"), 0, {}};
    // Every row holds the engine, so a released take stays in Processing.
    rig.cloudEngine->gate = std::make_shared<Gate>();
    std::shared_ptr<TaskOutcome<>> stop;
    if (state != QLatin1String("idle"))
        rig.dictate();
    if (state == QLatin1String("processing") || state == QLatin1String("error")) {
        if (state == QLatin1String("error"))
            rig.cloudEngine->answer = []() -> TranscriptionResult { throw TranscriptionError::invalidResponse(); };
        stop = TaskOutcome<>::start(rig.vm->handleFnKeyReleased());
        if (state == QLatin1String("error")) {
            rig.cloudEngine->gate->open();
            QVERIFY(stop->wait());
        }
    }
    // Sounds and notes are snapshotted so only what Fn+Control itself does is compared.
    const QStringList soundsBefore = rig.sounds->playedIds();
    rig.notes.clear();
    // The sign-in state changes only now, after the take has started.
    rig.session.signedIn = signedIn;
    Rig::run(rig.vm->handleFnCtrlPressed());
    QCOMPARE(rig.notes, expected);
    QCOMPARE(rig.sounds->playedIds(), soundsBefore); // a cancel makes no sound
    if (state == QLatin1String("recording")) {
        QVERIFY(!rig.vm->audioService().isRecording());
        QVERIFY(rig.logged().contains(QStringLiteral("🌐 Cancelling recording, opening translation popup instead")));
        QVERIFY(rig.logged().contains(QStringLiteral("🌐 Opening translation popup (target: XTerm)")));
    }
    // Lets the held run end, so its task finishes before the Rig is destroyed.
    if (stop) {
        rig.cloudEngine->gate->open();
        QVERIFY(stop->wait());
    }
}

// A press while the engine is still working cancels the run at once: idle, the audio file deleted,
// and nothing typed or stored when the engine finally answers.
void TestRecordingViewModel::cancelWhileProcessing()
{
    Rig rig;
    rig.cloudEngine->gate = std::make_shared<Gate>();
    rig.dictate();
    const QUrl file = *rig.vm->audioService().audioFileURL();
    // The release waits on the engine's gate in the background.
    auto stop = TaskOutcome<>::start(rig.vm->handleFnKeyReleased());
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Processing);
    rig.press();
    QVERIFY(rig.logged().contains(QStringLiteral("🚫 Cancelled")));
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    // The file is deleted at the cancel, before the engine has answered.
    QVERIFY(!QFile::exists(file.toLocalFile()));
    rig.release(); // that press's release does nothing
    QCOMPARE(rig.recorders.made, 1);

    rig.cloudEngine->gate->open();
    QVERIFY(stop->wait());
    QVERIFY(rig.paster.pasted.isEmpty());
    QVERIFY(rig.history().loadHistory().isEmpty());
    // No end sound for the cancelled run.
    QCOMPARE(rig.sounds->playedIds(), QStringList{QStringLiteral("device-added")});
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
}

// A cancelled run whose engine answers after a newer take has begun leaves that take's state,
// notes and file alone.
void TestRecordingViewModel::lateCancelledRunLeavesNewerTakeAlone()
{
    Rig rig;
    rig.cloudEngine->gate = std::make_shared<Gate>();
    rig.dictate();
    auto stop = TaskOutcome<>::start(rig.vm->handleFnKeyReleased());
    // The engine gate is still shut, so this press lands while the old run waits.
    rig.press(); // cancels the run that waits for the engine
    rig.dictate(); // a new take starts meanwhile
    const QUrl newer = *rig.vm->audioService().audioFileURL();
    // Any note posted from here on would come from the old run's end.
    rig.notes.clear();

    rig.cloudEngine->gate->open(); // the old run's wait ends now
    QVERIFY(stop->wait());
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Recording);
    QVERIFY(rig.notes.isEmpty());
    QVERIFY(QFile::exists(newer.toLocalFile()));
    QVERIFY(rig.vm->audioService().isRecording());
    // The newer take's transcription must not wait on the gate.
    rig.cloudEngine->gate.reset();
    rig.release();
    QCOMPARE(rig.paster.pasted, QStringList{QStringLiteral("hello world")});
}

void TestRecordingViewModel::releaseWhileStartIsPending_data()
{
    // duringTokenCheck holds the press at the token read; otherwise it is held at the microphone
    // permission request.
    QTest::addColumn<bool>("duringTokenCheck");
    QTest::addColumn<bool>("handsFree");
    QTest::addColumn<bool>("secondPress"); // hands-free: the press that stops it
    // The number of recorders made, which is how many microphones were opened.
    QTest::addColumn<int>("recorders");
    QTest::addColumn<Kind>("state");
    // A key already up when the check ends (a keyring unlock prompt answered late) starts
    // nothing: no start sound, no microphone, no "too short" take.
    QTest::newRow("release during the token check") << true << false << false << 0 << Kind::Idle;
    // The microphone was opening, so one recorder exists but is stopped.
    QTest::newRow("release while the microphone opens") << false << false << false << 1 << Kind::Idle;
    // Hands-free: the press that would end the take arrives before it started, so no take
    // survives.
    QTest::newRow("hands-free second press during the token check") << true << true << true << 0 << Kind::Idle;
    QTest::newRow("hands-free second press while the microphone opens") << false << true << true << 1 << Kind::Idle;
    // Hands-free: the key going up is how it is used.
    QTest::newRow("hands-free release during the token check") << true << true << false << 1 << Kind::Recording;
}

// A key released, or a hands-free second press made, before the start has finished decides whether
// anything records once the pending step ends.
void TestRecordingViewModel::releaseWhileStartIsPending()
{
    QFETCH(bool, duringTokenCheck);
    QFETCH(bool, handsFree);
    QFETCH(bool, secondPress);
    QFETCH(int, recorders);
    QFETCH(Kind, state);
    Rig rig;
    auto gate = std::make_shared<Gate>();
    if (duringTokenCheck) {
        rig.session.tokenGate = gate;
    } else {
        // Permission not yet decided, so the start waits on the request gate.
        rig.permission.current = MicrophonePermission::Status::NotDetermined;
        rig.permission.requestGate = gate;
    }
    auto press = TaskOutcome<>::start(rig.vm->handleFnKeyPressed(handsFree, false));
    // The press has not finished: it waits on the gate.
    QVERIFY(!press->isDone());
    rig.release();
    std::shared_ptr<TaskOutcome<>> second;
    if (secondPress) {
        // The hands-free stopping press, made while the first press is still pending.
        second = TaskOutcome<>::start(rig.vm->handleFnKeyPressed(false, false));
        rig.release();
    }
    gate->open();
    // The pending press must still end without throwing.
    QVERIFY(press->wait());
    QVERIFY(press->succeeded());
    if (second)
        QVERIFY(second->wait());
    QCOMPARE(rig.recorders.made, recorders);
    QCOMPARE(rig.vm->recordingState().kind(), state);
    // No microphone runs with no key held.
    QCOMPARE(rig.vm->audioService().isRecording(), state == Kind::Recording);
    QCOMPARE(rig.vm->isHandsFreeMode(), state == Kind::Recording);
    // When no microphone was opened, there was no start sound, no state note and no start log
    // line.
    if (recorders == 0) {
        QVERIFY(rig.sounds->playedIds().isEmpty());
        QVERIFY(rig.stateNotes().isEmpty());
        QVERIFY(!rig.logged().contains(QStringLiteral("🎙️ Recording started")));
    }
}

// Fn+Control while the Fn press still checks its token: the translation window opens and the
// press starts nothing (no start sound, no take that would close the window again).
void TestRecordingViewModel::fnControlDropsAPressWaitingForItsToken()
{
    Rig rig;
    rig.frontmost->application = RunningApplication{QStringLiteral("XTerm"), QStringLiteral("xterm"), 0, {}};
    auto gate = std::make_shared<Gate>();
    rig.session.tokenGate = gate;
    // The press waits at its token read.
    auto press = TaskOutcome<>::start(rig.vm->handleFnKeyPressed(false, false));
    QVERIFY(!press->isDone());
    // Fn+Control runs to its end while the press is still waiting.
    Rig::run(rig.vm->handleFnCtrlPressed());
    // The waiting press resumes only now, after the window has opened.
    gate->open();
    QVERIFY(press->wait());
    rig.checkOnlyTheWindowOpenedThenFnRecords();
}

// A Fn press while Fn+Control still reads the keyring for its window is dropped: its take
// would close the window that is about to open.
void TestRecordingViewModel::fnPressWhileFnControlReadsTheKeyringIsDropped()
{
    Rig rig;
    rig.frontmost->application = RunningApplication{QStringLiteral("XTerm"), QStringLiteral("xterm"), 0, {}};
    // Signed out with an unread stored session, so Fn+Control has to read the session, which the
    // gate holds.
    rig.session.signedIn = false;
    rig.session.storedSessionUnread = true;
    rig.session.tokenGate = std::make_shared<Gate>();
    auto control = TaskOutcome<>::start(rig.vm->handleFnCtrlPressed());
    QVERIFY(!control->isDone());
    // The Fn press arrives while Fn+Control is still waiting.
    auto press = TaskOutcome<>::start(rig.vm->handleFnKeyPressed(false, false));
    rig.session.tokenGate->open();
    QVERIFY(control->wait());
    QVERIFY(press->wait());
    QVERIFY(control->succeeded() && press->succeeded());
    // The key-up of the dropped press.
    rig.release();
    rig.checkOnlyTheWindowOpenedThenFnRecords();
}

// The controller goes while the press waits for a locked keyring: the press ends with that
// error and reads nothing more through the freed controller.
void TestRecordingViewModel::controllerGoneWhileTheKeyringIsRead()
{
    Rig rig;
    rig.session.signedIn = false;
    rig.session.storedSessionUnread = true;
    rig.session.tokenError = std::make_exception_ptr(KeychainError::unableToRetrieve(SecretStatus::KeyringLocked));
    rig.session.tokenGate = std::make_shared<Gate>();
    auto press = TaskOutcome<>::start(rig.vm->handleFnKeyPressed(false, false));
    QVERIFY(!press->isDone());
    // The controller is destroyed while the press waits on the keyring.
    rig.vm.reset();
    // The session's signed-in reads so far; no read may follow the destruction.
    const int reads = rig.session.signedInReads;
    rig.session.tokenGate->open();
    QVERIFY(press->wait());
    // The outcome reports that the task ended through the controller's destruction.
    QVERIFY(press->wasDestroyed());
    QCOMPARE(rig.session.signedInReads, reads);
}

// Fn+Control cancels a take whose microphone is still waiting for permission; once the permission
// answer comes, the microphone is not left running and any file is gone.
void TestRecordingViewModel::startCompletingAfterCancelIsStopped()
{
    Rig rig;
    auto gate = std::make_shared<Gate>();
    rig.permission.current = MicrophonePermission::Status::NotDetermined;
    rig.permission.requestGate = gate;
    auto press = TaskOutcome<>::start(rig.vm->handleFnKeyPressed(false, false));
    // The state is already Recording while the microphone waits for permission.
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Recording);
    Rig::run(rig.vm->handleFnCtrlPressed()); // cancels the take that has not started yet
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    gate->open();
    QVERIFY(press->wait());
    QVERIFY(!rig.vm->audioService().isRecording());
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    const std::optional<QUrl> file = rig.vm->audioService().audioFileURL();
    // Either no file was named, or the named file no longer exists.
    QVERIFY(!file || !QFile::exists(file->toLocalFile()));
}

// A take cancelled while its microphone waited for the permission answer, and a newer take
// already recording when that answer comes: the late answer neither stops nor replaces it.
void TestRecordingViewModel::olderStartOpeningLateLeavesTheNewerTakeAlone()
{
    Rig rig;
    rig.permission.current = MicrophonePermission::Status::NotDetermined;
    rig.permission.requestGate = std::make_shared<Gate>();
    auto older = TaskOutcome<>::start(rig.vm->handleFnKeyPressed(false, false));
    QVERIFY(!older->isDone());
    Rig::run(rig.vm->handleFnCtrlPressed()); // cancels it
    rig.release();
    // Takes the older request's gate out of the fake, so the newer take is not held by it.
    const std::shared_ptr<Gate> answer = std::exchange(rig.permission.requestGate, nullptr);
    rig.permission.current = MicrophonePermission::Status::Authorized;
    rig.dictate(true, false); // hands-free, recording at once
    const QUrl newer = *rig.vm->audioService().audioFileURL();

    // The permission answer for the cancelled take arrives only now.
    answer->open();
    QVERIFY(older->wait());
    QVERIFY(older->succeeded());
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Recording);
    QVERIFY(rig.vm->audioService().isRecording());
    QCOMPARE(rig.vm->audioService().audioFileURL(), newer);
    QVERIFY(QFile::exists(newer.toLocalFile()));
    // One recorder, the newer take's: the late answer opened no microphone for the cancelled take.
    QCOMPARE(rig.recorders.made, 1);
    // In hands-free mode this press ends the take, and it is typed.
    rig.press(); // ends the hands-free take
    QCOMPARE(rig.paster.pasted, QStringList{QStringLiteral("hello world")});
}

// An older take cancelled while its microphone opened ends its wait before the newer take's
// microphone has opened: the newer take is still opening, so a release is kept for it.
void TestRecordingViewModel::releaseWaitsForTheNewerTakeToOpen()
{
    Rig rig;
    rig.permission.current = MicrophonePermission::Status::NotDetermined;
    auto olderAnswer = std::make_shared<Gate>();
    rig.permission.requestGate = olderAnswer;
    auto older = TaskOutcome<>::start(rig.vm->handleFnKeyPressed(false, false));
    // The older take is cancelled while its microphone waits.
    Rig::run(rig.vm->handleFnCtrlPressed()); // cancels it
    rig.release();
    auto newerAnswer = std::make_shared<Gate>();
    rig.permission.requestGate = newerAnswer;
    // The newer take waits on a gate of its own.
    auto newer = TaskOutcome<>::start(rig.vm->handleFnKeyPressed(false, false));
    QVERIFY(!newer->isDone());
    // The older take finishes while the newer one is still opening.
    olderAnswer->open();
    QVERIFY(older->wait());
    rig.notes.clear();

    rig.release(); // the newer take's microphone is still opening
    // The release is kept: the state stays Recording and nothing is announced yet.
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Recording);
    QVERIFY(rig.stateNotes().isEmpty());
    // Once the newer microphone opens, the kept release stops it at once.
    newerAnswer->open();
    QVERIFY(newer->wait());
    QVERIFY(newer->succeeded());
    // Opened, then stopped at once: nothing runs, and the indicator saw it end.
    QVERIFY(!rig.vm->audioService().isRecording());
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Idle);
    QCOMPARE(rig.stateNotes(), QStringList{QStringLiteral("recordingStateChanged idle")});
    QCOMPARE(rig.recorders.made, 1);
    // Zero fake time passed, so the take was too short and never transcribed.
    QVERIFY(rig.cloudEngine->calls.isEmpty());
}

// Fn+Control cancels a take whose recorder takes its time to finish the file; meanwhile the
// key comes up and a new hands-free take begins. The cancel's end leaves that take alone,
// and the cancelled one is never transcribed.
void TestRecordingViewModel::takeBegunWhileACancelStopsTheMicrophone()
{
    Rig rig;
    rig.frontmost->application = RunningApplication{QStringLiteral("XTerm"), QStringLiteral("xterm"), 0, {}};
    rig.dictate();
    const QUrl cancelled = *rig.vm->audioService().audioFileURL();
    const auto fileFinished = std::make_shared<Gate>();
    // The next stop of the recording service waits on this gate, as a recorder that is slow to
    // finish its file.
    rig.audio->stopGate = fileFinished;
    auto control = TaskOutcome<>::start(rig.vm->handleFnCtrlPressed());
    // The cancel is now waiting on that stop.
    QCOMPARE(rig.audio->stopsWaiting, 1);
    rig.audio->stopGate.reset(); // later stops end at once
    rig.release(); // the cancelled take's key: nothing to stop into a run
    // A hands-free take begins while the cancel still waits.
    rig.dictate(true, false);
    const QUrl newer = *rig.vm->audioService().audioFileURL();
    rig.notes.clear();

    // The cancelled take's file is finished, so the cancel can end.
    fileFinished->open();
    QVERIFY(control->wait());
    QVERIFY(control->succeeded());
    QCOMPARE(rig.vm->recordingState().kind(), Kind::Recording);
    QVERIFY(rig.vm->isHandsFreeMode());
    QVERIFY(rig.vm->audioService().isRecording());
    QVERIFY(QFile::exists(newer.toLocalFile()));
    // The new take's file remains, and the cancelled take's file is gone.
    QVERIFY(!QFile::exists(cancelled.toLocalFile()));
    QVERIFY(rig.notes.isEmpty()); // no idle, and no window over the running take
    QVERIFY(rig.cloudEngine->calls.isEmpty());
    rig.press(); // ends the hands-free take
    // Exactly one transcription, that of the new take.
    QCOMPARE(rig.cloudEngine->calls.size(), 1);
    QCOMPARE(rig.paster.pasted, QStringList{QStringLiteral("hello world")});
}

// While a take records, the token is requested again at the maintenance interval; after the take
// ends, no more requests are made.
void TestRecordingViewModel::tokenIsKeptFreshWhileRecording()
{
    Rig rig;
    rig.dictate();
    // Token requests made up to the start of recording.
    const int atStart = rig.session.tokenRequests;
    // At least two more requests at the 20 ms interval while the take records.
    QTRY_VERIFY(rig.session.tokenRequests >= atStart + 2);
    rig.release();
    const int afterStop = rig.session.tokenRequests;
    // 100 ms is five maintenance intervals, yet the count must not rise.
    QTest::qWait(100);
    QCOMPARE(rig.session.tokenRequests, afterStop);
}

// Creates the application object and runs every slot of the test class; the moc include is needed
// because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestRecordingViewModel)
#include "tst_recordingviewmodel.moc"
