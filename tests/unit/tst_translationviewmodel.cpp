/*
 * Tests the translation view model. It refuses invalid input, chooses between the cloud route and
 * a direct route using the user's own key, sends the text, copies the cased result to the
 * clipboard, records history and notifies the popup. A Rig builds the view model from fakes:
 * routes that record each call, a session, a fake or locking keyring, a clipboard that journals
 * its operations, a settings file in a temporary folder, and a scheduler that only queues actions.
 * Each test seeds settings and keys, calls make(), sets the input and awaits translate(). It then
 * checks route calls, errors, history, clipboard journal, notes and log lines.
 */
#include "services/account/KeychainError.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/cloud/QuilloraAPIError.h"
#include "services/history/HistoryService.h"
#include "services/transcription/TranscriptionError.h"
#include "viewmodels/TranslationViewModel.h"

#include "FakeAccountSession.h"
#include "FakePasteboard.h"
#include "FakeSecretStore.h"
#include "FakeTranslationRoutes.h"
#include "MemoryLogSink.h"
#include "TaskOutcome.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {
// Expected refusal when no route is available: signed out, with no usable key of the user's own.
const QString SignInNeeded = QStringLiteral("Sign in to translate, or add your own OpenAI API key in Settings → API Keys");
// A toast as the Rig records it: the notification name, a space, then the message taken from
// userInfo.
const QString Toast = QStringLiteral("showTranslationNotification Translation copied to clipboard");

// A keyring that answers the user's key for a number of reads and is locked from then on.
class KeyringThatLocks final : public SecretStore {
public:
    // reads is how many search calls still return the key. With 1, the single read made in make()
    // succeeds and every later read fails.
    explicit KeyringThatLocks(int reads) : m_reads(reads) {}
    // Writes and removals always fail as if the keyring were unavailable.
    qint32 add(const QString &, const QString &, const QByteArray &, QDeadlineTimer) override
    {
        return SecretStatus::KeyringUnavailable;
    }
    qint32 update(const QString &, const QString &, const QByteArray &, QDeadlineTimer) override
    {
        return SecretStatus::KeyringUnavailable;
    }
    SearchResult search(const QString &, const QString &, QDeadlineTimer) override
    {
        // Post-decrement: with m_reads at 1 the first call returns the key and leaves 0, so every
        // later call reports the keyring unavailable.
        if (m_reads-- > 0)
            return {SecretStatus::Success, QByteArray("sk-test")};
        return {SecretStatus::KeyringUnavailable, std::nullopt};
    }
    qint32 remove(const QString &, const QString &, QDeadlineTimer) override { return SecretStatus::KeyringUnavailable; }

private:
    int m_reads;
};

// The view model over scripted routes, a fake session and keyring, a clipboard with a
// journal, its own settings file, and a scheduler whose actions the test runs.
struct Rig {
    // dir is declared first, so it exists before defaults builds its file path and is destroyed
    // after defaults.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    // secrets is the installed fake, kept for seeding keys and injecting failures. keyring is what
    // make() hands to the keychain service; a test may replace it before make().
    std::shared_ptr<FakeSecretStore> secrets;
    std::shared_ptr<SecretStore> keyring;
    FakeAccountSession session;
    // routes and pasteboard point into objects whose ownership make() moves into the view model;
    // both are null until make() runs.
    FakeTranslationRoutes *routes = nullptr;
    // Clipboard operations logged by FakePasteboard, e.g. "clear" followed by "setString <text>".
    QStringList journal;
    FakePasteboard *pasteboard = nullptr;
    // One delayed action. The context is held through QPointer, so firing can tell whether it has
    // since been destroyed.
    struct Scheduled {
        std::chrono::milliseconds delay;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    QList<Scheduled> scheduled;
    std::unique_ptr<TranslationViewModel> vm;
    // "hideTranslationPopup", "showTranslationNotification <message>".
    QStringList notes;
    // The notifications are registered with this object as the observer, so the destructor can
    // remove all of them by that identity.
    QObject observer;

    Rig() : defaults(std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.json"))))
    {
        secrets = installFakeSecretStore();
        keyring = secrets;
        // Subscribes to the two popup notifications. Each note is stored as its name plus its
        // message, trimmed, so a note without a message is just its name.
        for (const QString &name : {QStringLiteral("hideTranslationPopup"), QStringLiteral("showTranslationNotification")}) {
            NotificationCenter::defaultCenter().addObserver(&observer, name, [this](const Notification &note) {
                notes.append((note.name + QLatin1Char(' ') + note.userInfo.value(QStringLiteral("message")).toString()).trimmed());
            });
        }
    }
    // vm is declared before notes and observer, so member destruction alone would destroy it after
    // them. Resetting it first destroys it while both are still alive.
    ~Rig()
    {
        vm.reset();
        NotificationCenter::defaultCenter().removeObservers(&observer);
    }

    // Builds fresh routes and a fresh pasteboard, keeps raw pointers to them, and moves ownership
    // into the dependencies. Keys and settings must already be in place, because the key is read
    // here.
    void make()
    {
        auto fakeRoutes = std::make_unique<FakeTranslationRoutes>();
        routes = fakeRoutes.get();
        auto board = std::make_unique<FakePasteboard>(&journal);
        pasteboard = board.get();
        TranslationViewModel::Dependencies deps;
        deps.translation = std::move(fakeRoutes);
        deps.session = &session;
        deps.keychainService = std::make_shared<KeychainService>(keyring);
        // Read at start as the app does, so that a request chooses its route at once.
        readKeyOnce(keyring);
        deps.defaults = defaults.get();
        deps.pasteboard = std::move(board);
        // Delayed actions are queued with their delay and context instead of being timed. Nothing
        // runs until fireScheduled().
        deps.scheduleAfter = [this](std::chrono::milliseconds delay, QObject *context, std::function<void()> action) {
            scheduled.append({delay, QPointer<QObject>(context), std::move(action)});
        };
        vm = std::make_unique<TranslationViewModel>(std::move(deps));
        // The log is cleared after construction, so trace() holds only lines produced by a
        // request.
        sharedLogSink().clear();
    }

    // A null QVariant removes the key, so a row can test an absent setting. Any other value is
    // stored as given, including non-text values such as a bool or an int.
    void set(const char *key, const QVariant &value)
    {
        if (value.isNull())
            defaults->remove(QLatin1String(key));
        else
            defaults->setValue(QLatin1String(key), value);
    }
    // Seeds the fake store directly under the keychain service/account pair. The tests call it
    // before make(), so the one read made there sees the key.
    void storeKey(const QString &key) { secrets->items.insert({KeychainService::service(), KeychainService::account()}, key.toUtf8()); }
    // The scheduler's time runs out.
    void fireScheduled()
    {
        // exchange empties the queue before running it, so actions that schedule more wait for the
        // next call. Entries whose context has been destroyed are skipped.
        const auto due = std::exchange(scheduled, {});
        for (const Scheduled &entry : due) {
            if (entry.context)
                entry.action();
        }
    }
    // Wraps the translate task, so a test can wait on it or inspect it before it finishes.
    std::shared_ptr<TaskOutcome<>> start() { return TaskOutcome<>::start(vm->translate()); }
    // Refused requests also finish successfully here: their refusal shows only in errorMessage, as
    // the check rows with an error rely on.
    void translate()
    {
        const auto outcome = start();
        QVERIFY(outcome->wait());
        QVERIFY(outcome->succeeded());
    }
    // Reads history back from the rig's own settings file through a fresh HistoryService.
    QList<HistoryItem> history() { return HistoryService(*defaults).loadHistory(); }
    // The view model's own lines (the history store's are left out), as "level category: message".
    QStringList trace() const
    {
        QStringList lines;
        for (const MemoryLogSink::Line &line : sharedLogSink().lines()) {
            if (!line.message.startsWith(QStringLiteral("💾 History")))
                lines.append(levelName(line.level) + QLatin1Char(' ') + line.category + QStringLiteral(": ") + line.message);
        }
        return lines;
    }
};
} // namespace

class TestTranslationViewModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void startsEmpty();
    void checks_data();
    void checks();
    void settingsAndRoute_data();
    void settingsAndRoute();
    void success_data();
    void success();
    void textCase_data();
    void textCase();
    void failure_data();
    void failure();
    void editsDuringTheRequest_data();
    void editsDuringTheRequest();
    void secondRequestWhileOneRunsIsRefused();
    void destroyedWhileTheRequestRuns();
    void toastOfADestroyedViewModelIsDropped();

private:
    QTemporaryDir m_config;
};

void TestTranslationViewModel::initTestCase()
{
    // The keyring service reads the choice to use the own key from the standard domain.
    // It gets a folder of this process's own: the tests running beside this one share the
    // environment's, and read that choice too.
    QVERIFY(m_config.isValid());
    // Points XDG_CONFIG_HOME at the temporary folder. The compare proves that the standard
    // defaults now resolve to a settings.json beneath it.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    QCOMPARE(UserDefaults::standard().filePath(), m_config.filePath(QStringLiteral("quillora/settings.json")));
}

void TestTranslationViewModel::init()
{
    // The own-key choice lives in the standard domain, outside any rig, so it is removed before
    // and after each test to keep rows independent.
    UserDefaults::standard().remove(QStringLiteral("usePersonalApiKey"));
    sharedLogSink().clear();
}

void TestTranslationViewModel::cleanup()
{
    UserDefaults::standard().remove(QStringLiteral("usePersonalApiKey"));
}

// A fresh view model has empty input, is not busy, has a null error and no completion callback.
// canTranslate turns true as soon as the field holds one character.
void TestTranslationViewModel::startsEmpty()
{
    Rig rig;
    rig.make();
    QCOMPARE(rig.vm->inputText(), QString());
    QVERIFY(!rig.vm->isTranslating());
    QVERIFY(rig.vm->errorMessage().isNull());
    QVERIFY(!rig.vm->canTranslate());
    QVERIFY(!rig.vm->onTranslationComplete);
    rig.vm->setInputText(QStringLiteral("x"));
    QVERIFY(rig.vm->canTranslate());
}

// Each row exercises the checks made before sending: blank text, the window switch, sign-in, a
// stored key and the own-key choice. The call column is what the fake routes record, "cloud: text
// -> target {context}" or "openai: text -> target [key] {context}", left empty when nothing is
// sent.
void TestTranslationViewModel::checks_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QVariant>("enableTextTranslation"); // null: absent
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QVariant>("storedKey");        // null: none
    QTest::addColumn<QVariant>("usePersonalApiKey"); // null: absent
    QTest::addColumn<QString>("error");              // null: no error, the request goes out
    QTest::addColumn<QString>("call");

    const QString empty = QStringLiteral("Please enter text to translate");
    const QString disabled = QStringLiteral("Text Translation Window is disabled. Enable it in Settings → Translation");
    const QVariant none;
    const QVariant key(QStringLiteral("sk-test"));
    QTest::newRow("empty text") << "" << none << true << none << none << empty << "";
    QTest::newRow("three spaces and a line break") << "   \n" << none << true << none << none << empty << "";
    // The blank-text check comes first: this row is blank, switched off and signed out, yet gets
    // the empty-text message.
    QTest::newRow("blank text beats the disabled window") << " " << QVariant(false) << false << none << none << empty << "";
    QTest::newRow("window switched off") << "hello" << QVariant(false) << true << none << none << disabled << "";
    // Only a real bool false turns the window off; the text "false" is treated as on.
    QTest::newRow("switch stored as text counts as on")
        << "hello" << QVariant(QStringLiteral("false")) << true << none << none << QString() << "cloud: hello -> English {}";
    QTest::newRow("switched on") << "hello" << QVariant(true) << true << none << none << QString()
                                 << "cloud: hello -> English {}";
    QTest::newRow("signed out, no key") << "hello" << none << false << none << none << SignInNeeded << "";
    QTest::newRow("signed out, own key") << "hello" << none << false << key << none << QString()
                                         << "openai: hello -> English [sk-test] {}";
    // A stored key selects the direct route even when the user is signed in.
    QTest::newRow("signed in, own key goes direct") << "hello" << none << true << key << none << QString()
                                                    << "openai: hello -> English [sk-test] {}";
    // With usePersonalApiKey false the stored key is ignored: a signed-out user gets the sign-in
    // message, and a signed-in one goes to the cloud.
    QTest::newRow("own key switched off, signed out") << "hello" << none << false << key << QVariant(false) << SignInNeeded
                                                      << "";
    QTest::newRow("own key switched off, signed in") << "hello" << none << true << key << QVariant(false) << QString()
                                                     << "cloud: hello -> English {}";
    // An empty stored key still selects the direct route and is sent as "[]".
    QTest::newRow("a stored empty key is a key") << "hello" << none << false << QVariant(QString()) << none << QString()
                                                 << "openai: hello -> English [] {}";
    // Whether the user's key is stored is not known: no other service in its place.
    QTest::newRow("own key, keyring locked") << "hello" << none << true << QVariant(QStringLiteral("<keyring locked>")) << none
                                             << KeychainError::unableToRetrieve(SecretStatus::KeyringLocked).errorDescription() << "";
}

void TestTranslationViewModel::checks()
{
    QFETCH(QString, input);
    QFETCH(QVariant, enableTextTranslation);
    QFETCH(bool, signedIn);
    QFETCH(QVariant, storedKey);
    QFETCH(QVariant, usePersonalApiKey);
    QFETCH(QString, error);
    QFETCH(QString, call);
    Rig rig;
    rig.set("enableTextTranslation", enableTextTranslation);
    rig.session.signedIn = signedIn;
    // The "<keyring locked>" marker stores a real key. After make(), the cached copy is forgotten
    // and every keyring call fails as locked.
    const bool keyringLocked = storedKey == QVariant(QStringLiteral("<keyring locked>"));
    if (!storedKey.isNull())
        rig.storeKey(keyringLocked ? QStringLiteral("sk-test") : storedKey.toString());
    if (!usePersonalApiKey.isNull())
        UserDefaults::standard().setValue(QStringLiteral("usePersonalApiKey"), usePersonalApiKey);
    rig.make();
    if (keyringLocked) {
        // Stored, but not yet read by this process when the keyring locked.
        KeychainService().forget();
        rig.secrets->failEveryCallWith = SecretStatus::KeyringLocked;
    }
    rig.vm->setInputText(input);
    // Counts busy changes, so a refusal can be shown to happen before the busy flag is ever set.
    QSignalSpy busy(rig.vm.get(), &TranslationViewModel::isTranslatingChanged);
    rig.translate();

    QCOMPARE(rig.routes->calls, call.isEmpty() ? QStringList() : QStringList{call});
    QVERIFY(!rig.vm->isTranslating());
    // With no error, exactly one request went out and one history entry was written.
    if (error.isNull()) {
        QVERIFY(rig.vm->errorMessage().isNull());
        QCOMPARE(rig.history().size(), 1);
        return;
    }
    // A refused text: the message, and nothing else happens, not even a log line.
    QCOMPARE(rig.vm->errorMessage(), error);
    // No busy change, the input left as typed, and no log, history, clipboard, note or toast: a
    // refusal touches nothing but errorMessage.
    QCOMPARE(busy.count(), 0);
    QCOMPARE(rig.vm->inputText(), input);
    QVERIFY(rig.trace().isEmpty());
    QVERIFY(rig.history().isEmpty());
    QVERIFY(rig.journal.isEmpty());
    QVERIFY(rig.notes.isEmpty());
    QVERIFY(rig.scheduled.isEmpty());
    // canTranslate is checked only on the empty-text rows, where it must stay false.
    if (error == QStringLiteral("Please enter text to translate"))
        QVERIFY(!rig.vm->canTranslate());
}

// Covers how settings shape the request. An absent, "None" or non-text target falls back to
// English. personalized=true requires personalization on and a stored context, even an empty one.
void TestTranslationViewModel::settingsAndRoute_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QVariant>("target");          // null: absent
    QTest::addColumn<QVariant>("personalization"); // null: absent
    QTest::addColumn<QVariant>("context");         // null: absent
    QTest::addColumn<bool>("ownKey");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QVariant>("sentContext"); // null: none sent
    QTest::addColumn<QString>("logLine");

    const QVariant none;
    QTest::newRow("target absent: English") << "hello" << none << none << none << false << "cloud: hello -> English {}" << none
                                            << "🌍 Popup translating: lang=English, via=API, textLen=5, personalized=false";
    QTest::newRow("target None: English") << "hello" << QVariant(QStringLiteral("None")) << none << none << false
                                          << "cloud: hello -> English {}" << none
                                          << "🌍 Popup translating: lang=English, via=API, textLen=5, personalized=false";
    QTest::newRow("target not a text: English") << "hello" << QVariant(7) << none << none << false
                                                << "cloud: hello -> English {}" << none
                                                << "🌍 Popup translating: lang=English, via=API, textLen=5, personalized=false";
    QTest::newRow("chosen target") << "hello" << QVariant(QStringLiteral("German")) << none << none << false
                                   << "cloud: hello -> German {}" << none
                                   << "🌍 Popup translating: lang=German, via=API, textLen=5, personalized=false";
    // An empty stored context with personalization on is still sent, as an empty string, and
    // logged as personalized=true.
    QTest::newRow("personalization on, empty context") << "hello" << none << QVariant(true) << QVariant(QString()) << false
                                                       << "cloud: hello -> English {}" << QVariant(QString())
                                                       << "🌍 Popup translating: lang=English, via=API, textLen=5, personalized=true";
    // Personalization is on but no context is stored, so nothing is sent and the log says
    // personalized=false.
    QTest::newRow("personalization on, no context stored") << "hello" << none << QVariant(true) << none << false
                                                           << "cloud: hello -> English {}" << none
                                                           << "🌍 Popup translating: lang=English, via=API, textLen=5, personalized=false";
    QTest::newRow("personalization off, context stored") << "hello" << none << QVariant(false)
                                                         << QVariant(QStringLiteral("I write code")) << false
                                                         << "cloud: hello -> English {}" << none
                                                         << "🌍 Popup translating: lang=English, via=API, textLen=5, personalized=false";
    QTest::newRow("direct, with context") << "hello" << QVariant(QStringLiteral("French")) << QVariant(true)
                                          << QVariant(QStringLiteral("I write code")) << true
                                          << "openai: hello -> French [sk-test] {I write code}"
                                          << QVariant(QStringLiteral("I write code"))
                                          << "🌍 Popup translating: lang=French, via=direct, textLen=5, personalized=true";
    // textLen counts user-perceived characters of the untrimmed text. Two spaces, the thumbs-up
    // with its skin-tone modifier as one character, a space, "o", "k" and the line break make 7.
    QTest::newRow("length in user-perceived characters, untrimmed")
        << "  👍🏽 ok\n" << none << none << none << false << "cloud:   👍🏽 ok\n -> English {}" << none
        << "🌍 Popup translating: lang=English, via=API, textLen=7, personalized=false";
}

void TestTranslationViewModel::settingsAndRoute()
{
    QFETCH(QString, input);
    QFETCH(QVariant, target);
    QFETCH(QVariant, personalization);
    QFETCH(QVariant, context);
    QFETCH(bool, ownKey);
    QFETCH(QString, call);
    QFETCH(QVariant, sentContext);
    QFETCH(QString, logLine);
    Rig rig;
    rig.set("targetLanguage", target);
    rig.set("enablePersonalization", personalization);
    rig.set("personalizationContext", context);
    if (ownKey)
        rig.storeKey(QStringLiteral("sk-test"));
    rig.make();
    rig.vm->setInputText(input);
    rig.translate();

    QCOMPARE(rig.routes->calls, QStringList{call});
    // contexts records the context of each call, nullopt when none was sent.
    QCOMPARE(rig.routes->contexts.first(), sentContext.isNull() ? std::nullopt : std::optional(sentContext.toString()));
    // The first traced line is the debug line that announces the request.
    QCOMPARE(rig.trace().first(), QStringLiteral("debug Transcription: ") + logLine);
    // The history names the target the text went to, and keeps the text as sent.
    const QList<HistoryItem> history = rig.history();
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().originalText, input);
    // The stored target is the word after " -> " in the call, e.g. "English" from "cloud: hello ->
    // English {}".
    QCOMPARE(history.first().targetLanguage, std::optional(call.section(QStringLiteral(" -> "), 1).section(QLatin1Char(' '), 0, 0)));
}

// Covers three owners of the completion callback. Without one, the view model logs a warning and
// posts hideTranslationPopup instead.
void TestTranslationViewModel::success_data()
{
    QTest::addColumn<QString>("owner"); // none, closes, or closes and unsets the callback
    QTest::addColumn<QStringList>("lastLines");
    QTest::addColumn<QStringList>("notesBeforeToast");

    QTest::newRow("no callback: notification fallback")
        << "none"
        << QStringList{QStringLiteral("default Transcription: ⚠️ onTranslationComplete callback is nil, using notification fallback")}
        << QStringList{QStringLiteral("hideTranslationPopup")};
    QTest::newRow("callback") << "closes"
                              << QStringList{QStringLiteral("debug Transcription: ✅ Window close callback executed")}
                              << QStringList{};
    QTest::newRow("callback that unsets itself, as dismissing the window does")
        << "unsets" << QStringList{QStringLiteral("debug Transcription: ✅ Window close callback executed")} << QStringList{};
}

void TestTranslationViewModel::success()
{
    QFETCH(QString, owner);
    QFETCH(QStringList, lastLines);
    QFETCH(QStringList, notesBeforeToast);
    Rig rig;
    // UPPERCASE applies to the clipboard text only; history keeps the translation as returned.
    rig.set("textCaseFormat", QStringLiteral("UPPERCASE"));
    rig.make();
    auto closes = std::make_shared<int>(0);
    if (owner == QLatin1String("closes")) {
        rig.vm->onTranslationComplete = [closes] { ++*closes; };
    } else if (owner == QLatin1String("unsets")) {
        TranslationViewModel *vm = rig.vm.get();
        // The callback clears itself while it runs. The view model must cope with that and still
        // log the callback as executed.
        rig.vm->onTranslationComplete = [closes, vm] {
            vm->onTranslationComplete = nullptr;
            // Captures are read after the callback was unset.
            ++*closes;
        };
    }
    rig.vm->setInputText(QStringLiteral("  hello  "));
    QSignalSpy busy(rig.vm.get(), &TranslationViewModel::isTranslatingChanged);
    rig.translate();

    // Two busy changes, on at send and off at the end; on success the input field is cleared.
    QCOMPARE(busy.count(), 2);
    QVERIFY(!rig.vm->isTranslating());
    QCOMPARE(rig.vm->inputText(), QString());
    QVERIFY(rig.vm->errorMessage().isNull());
    // The fake answers "[target] text", so the cased clipboard text is "[ENGLISH]   HELLO  ",
    // written after a clear.
    QCOMPARE(rig.routes->calls, QStringList{QStringLiteral("cloud:   hello   -> English {}")});
    // The clipboard gets the text case; the history keeps the translation as returned, and
    // the text as sent, untrimmed.
    QCOMPARE(rig.journal, (QStringList{QStringLiteral("clear"), QStringLiteral("setString [ENGLISH]   HELLO  ")}));
    const QList<HistoryItem> history = rig.history();
    QCOMPARE(history.size(), 1);
    const HistoryItem &item = history.first();
    QCOMPARE(item.originalText, QStringLiteral("  hello  "));
    QCOMPARE(item.translatedText, std::optional(QStringLiteral("[English]   hello  ")));
    QVERIFY(item.wasTranslated);
    QCOMPARE(item.sourceLanguage, std::optional(QStringLiteral("Auto-detected")));
    QCOMPARE(item.targetLanguage, std::optional(QStringLiteral("English")));
    // The date is checked loosely, to within an hour of now.
    QVERIFY(qAbs(item.date().secsTo(QDateTime::currentDateTimeUtc())) < 3600);

    // textLen=9 counts "  hello  " with its spaces.
    QCOMPARE(rig.trace(), QStringList({QStringLiteral("debug Transcription: 🌍 Popup translating: lang=English, via=API, "
                                                      "textLen=9, personalized=false"),
                                       QStringLiteral("info Transcription: ✅ Translated successfully"),
                                       QStringLiteral("info Transcription: ✅ Translated text copied to clipboard"),
                                       QStringLiteral("debug Transcription: 🔄 Calling onTranslationComplete callback...")})
                              + lastLines);
    QCOMPARE(*closes, owner == QLatin1String("none") ? 0 : 1);

    // The toast comes 200 ms later, through the scheduler.
    QCOMPARE(rig.notes, notesBeforeToast);
    // Exactly one toast is queued, with a 200 ms delay, and it reaches notes only once fired.
    QCOMPARE(rig.scheduled.size(), 1);
    QCOMPARE(rig.scheduled.first().delay, 200ms);
    rig.fireScheduled();
    QCOMPARE(rig.notes, notesBeforeToast + QStringList{Toast});
}

// Unknown case names and non-text values leave the text as returned. lowercase and Title Case
// apply to the whole string, prefix included.
void TestTranslationViewModel::textCase_data()
{
    QTest::addColumn<QVariant>("stored"); // null: absent
    QTest::addColumn<QString>("copied");

    QTest::newRow("absent") << QVariant() << "[English] good Morning";
    QTest::newRow("lowercase") << QVariant(QStringLiteral("lowercase")) << "[english] good morning";
    QTest::newRow("Title Case") << QVariant(QStringLiteral("Title Case")) << "[english] Good Morning";
    QTest::newRow("no such case: unchanged") << QVariant(QStringLiteral("Shouting")) << "[English] good Morning";
    QTest::newRow("not a text: unchanged") << QVariant(true) << "[English] good Morning";
}

void TestTranslationViewModel::textCase()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, copied);
    Rig rig;
    rig.set("textCaseFormat", stored);
    rig.make();
    rig.vm->setInputText(QStringLiteral("good Morning"));
    rig.translate();
    QCOMPARE(rig.pasteboard->string(), std::optional(copied));
    // History always keeps the uncased translation.
    QCOMPARE(rig.history().first().translatedText, std::optional(QStringLiteral("[English] good Morning")));
}

// Each row names a failure mode. The view model shows the error's description after "Translation
// failed: "; an unauthorized cloud error reads as an expired session.
void TestTranslationViewModel::failure_data()
{
    QTest::addColumn<QString>("failure"); // cloud, openai, keyring
    QTest::addColumn<QString>("description");

    QTest::newRow("cloud service error") << "cloud" << "Server error. Please try again.";
    QTest::newRow("session expired") << "expired" << "Session expired. Please sign in again.";
    QTest::newRow("OpenAI error") << "openai" << "Transcription failed: Rate limit reached";
    // The key is read once: a keyring that locks afterwards changes nothing of this request.
    QTest::newRow("keyring locked after the key was read")
        << "keyring" << "Transcription failed: Rate limit reached";
}

void TestTranslationViewModel::failure()
{
    QFETCH(QString, failure);
    QFETCH(QString, description);
    Rig rig;
    // Both the "openai" and "keyring" rows reach the direct route. The locking keyring answers the
    // one read in make(), then locks before the request runs.
    if (failure == QLatin1String("openai"))
        rig.storeKey(QStringLiteral("sk-test"));
    if (failure == QLatin1String("keyring"))
        rig.keyring = std::make_shared<KeyringThatLocks>(1); // enough to choose the direct route
    rig.make();
    // The answer throws for every route. Rows not on the cloud fall through to the transcription
    // error.
    rig.routes->answer = [failure](const QString &, const QString &) -> QString {
        if (failure == QLatin1String("cloud"))
            throw QuilloraAPIError::serverError(QStringLiteral("Server error. Please try again."));
        if (failure == QLatin1String("expired"))
            throw QuilloraAPIError::unauthorized();
        throw TranscriptionError::transcriptionFailed(QStringLiteral("Rate limit reached"));
    };
    rig.vm->setInputText(QStringLiteral("hello"));
    rig.translate();

    // A failure keeps the input and leaves no history, clipboard, note or toast. Its last log line
    // is an error in the General category.
    QCOMPARE(rig.vm->errorMessage(), QStringLiteral("Translation failed: ") + description);
    QVERIFY(!rig.vm->isTranslating());
    QCOMPARE(rig.vm->inputText(), QStringLiteral("hello"));
    QCOMPARE(rig.trace().last(), QStringLiteral("error General: ❌ Translation failed: ") + description);
    QCOMPARE(rig.routes->calls.size(), 1);
    QVERIFY(rig.history().isEmpty());
    QVERIFY(rig.journal.isEmpty());
    QVERIFY(rig.notes.isEmpty());
    QVERIFY(rig.scheduled.isEmpty());
}

// The field is cleared only if it still holds the sent text, so text typed meanwhile survives.
void TestTranslationViewModel::editsDuringTheRequest_data()
{
    QTest::addColumn<QVariant>("edit"); // null: none
    QTest::addColumn<QString>("left");

    QTest::newRow("no edit: the field is cleared") << QVariant() << "";
    QTest::newRow("more typed: kept") << QVariant(QStringLiteral("hello world")) << "hello world";
    QTest::newRow("all deleted") << QVariant(QString()) << "";
    QTest::newRow("edited back to the sent text: cleared") << QVariant(QStringLiteral("hello")) << "";
}

void TestTranslationViewModel::editsDuringTheRequest()
{
    QFETCH(QVariant, edit);
    QFETCH(QString, left);
    Rig rig;
    rig.make();
    // The gate holds the fake's answer until it is opened, so the test can act while the request
    // is in flight.
    rig.routes->gate = std::make_shared<Gate>();
    rig.vm->setInputText(QStringLiteral("hello"));
    const auto outcome = rig.start();
    QVERIFY(!outcome->isDone());
    QVERIFY(rig.vm->isTranslating());
    if (!edit.isNull())
        rig.vm->setInputText(edit.toString());
    // canTranslate is false while busy, whatever the field holds.
    QVERIFY(!rig.vm->canTranslate()); // whatever the field holds meanwhile

    rig.routes->gate->open();
    QVERIFY(outcome->wait());
    QVERIFY(outcome->succeeded());
    // What was sent is what is recorded and copied.
    QCOMPARE(rig.routes->calls, QStringList{QStringLiteral("cloud: hello -> English {}")});
    QCOMPARE(rig.history().first().originalText, QStringLiteral("hello"));
    QCOMPARE(rig.pasteboard->string(), std::optional(QStringLiteral("[English] hello")));
    QCOMPARE(rig.vm->inputText(), left);
    QVERIFY(!rig.vm->isTranslating());
}

void TestTranslationViewModel::secondRequestWhileOneRunsIsRefused()
{
    Rig rig;
    rig.make();
    rig.routes->gate = std::make_shared<Gate>();
    rig.vm->setInputText(QStringLiteral("first"));
    const auto first = rig.start();
    QVERIFY(rig.vm->isTranslating());

    // Return pressed again while the first request runs, with other text in the field.
    rig.vm->setInputText(QStringLiteral("second"));
    // The second start completes at once as a silent no-op: no call, no error, busy unchanged,
    // only a debug line.
    const auto second = rig.start();
    QVERIFY(second->wait());
    QVERIFY(second->succeeded());
    QCOMPARE(rig.routes->calls.size(), 1);
    QVERIFY(rig.vm->isTranslating());
    QVERIFY(rig.vm->errorMessage().isNull());
    QVERIFY(rig.trace().contains(QStringLiteral("debug Transcription: ⏳ Translation already running, request ignored")));

    rig.routes->gate->open();
    QVERIFY(first->wait());
    QVERIFY(first->succeeded());
    QCOMPARE(rig.history().size(), 1);
    // Only the first request's results appear: clear plus set on the clipboard, one hide note, one
    // toast. "second" stays in the field because it differs from the sent text.
    QCOMPARE(rig.journal.size(), 2);
    QCOMPARE(rig.notes, QStringList{QStringLiteral("hideTranslationPopup")});
    QCOMPARE(rig.scheduled.size(), 1);
    QCOMPARE(rig.vm->inputText(), QStringLiteral("second"));

    // Once it has ended, the next request goes out.
    rig.routes->gate.reset();
    rig.translate();
    QCOMPARE(rig.routes->calls, (QStringList{QStringLiteral("cloud: first -> English {}"),
                                             QStringLiteral("cloud: second -> English {}")}));
    QCOMPARE(rig.history().size(), 2);
}

void TestTranslationViewModel::destroyedWhileTheRequestRuns()
{
    Rig rig;
    rig.make();
    const auto gate = std::make_shared<Gate>();
    rig.routes->gate = gate;
    rig.vm->setInputText(QStringLiteral("hello"));
    const auto outcome = rig.start();
    QVERIFY(rig.vm->isTranslating());

    // The view model is destroyed mid-request. The outcome reports destruction, and nothing of the
    // late answer is applied.
    rig.vm.reset();
    gate->open();
    QVERIFY(outcome->wait());
    QVERIFY(outcome->wasDestroyed());
    QVERIFY(rig.history().isEmpty());
    QVERIFY(rig.journal.isEmpty());
    QVERIFY(rig.notes.isEmpty());
    QVERIFY(rig.scheduled.isEmpty());
}

void TestTranslationViewModel::toastOfADestroyedViewModelIsDropped()
{
    Rig rig;
    rig.make();
    rig.vm->setInputText(QStringLiteral("hello"));
    rig.translate();
    QCOMPARE(rig.scheduled.size(), 1);
    // Once the view model is gone, firing the queue posts no toast; only the hide note from before
    // remains.
    rig.vm.reset();
    rig.fireScheduled();
    QCOMPARE(rig.notes, QStringList{QStringLiteral("hideTranslationPopup")});
}

// Runs without a GUI application, since this view model test builds no widgets.
QTEST_GUILESS_MAIN(TestTranslationViewModel)
#include "tst_translationviewmodel.moc"
