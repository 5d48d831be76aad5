#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"
#include "services/app/LaunchAtLoginService.h"
#include "services/net/ServiceEndpoints.h"
#include "viewmodels/SettingsViewModel.h"

#include "FakeAccountSession.h"
#include "FakeLoginItem.h"
#include "FakeSecretStore.h"
#include "MemoryLogSink.h"
#include "OpenAIStandIn.h"
#include "TaskOutcome.h"
#include "UrlCatcher.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;
using Status = LoginItem::Status;
using TestResult = SettingsViewModel::TestResult;

// Registered so LoginItem::Status can be a data column in the launch and launch-at-login tables
// and be read back with QFETCH.
Q_DECLARE_METATYPE(quillora::LoginItem::Status)

namespace {
// InvalidKey is what a failed form check shows before saving; RejectedKey is what a connection
// test shows when the server refuses the key (see checkKey and connectionTest).
const QString InvalidKey = QStringLiteral("API key is invalid or could not connect to OpenAI.");
const QString RejectedKey = QStringLiteral("Invalid API key: OpenAI did not accept it.");

// The view model over its own user defaults, a fake keyring, a fake session and a fake login
// item, with OpenAI on 127.0.0.1; its 2 s resets are kept for the test to fire.
struct Rig {
    // Members are destroyed in reverse order, so vm, declared last, goes before the session,
    // store, defaults and server it was given, and defaults goes before the temporary directory
    // that holds its file.
    OpenAIStandIn openAI;
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    // Shared with each KeychainService made in make(), so through this pointer the test can seed
    // items, make calls fail or slow down, and read what was stored.
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    FakeAccountSession session;
    // Points at the fake by default; a test may point it at a real session before make(), and that
    // session must then outlive the view model.
    AccountSession *sessionInUse = &session;
    // The login item's status when the view model is made.
    Status loginStatus = Status::NotRegistered;
    // Not owned: the item belongs to the LaunchAtLoginService, and this pointer stays null until
    // its factory runs. Tests dereference it right after make(), so they rely on the factory
    // having run while the model was built.
    FakeLoginItem *loginItem = nullptr;
    // Each captured reset, with a QPointer to its context; fire() checks the pointer, so an action
    // whose context has been destroyed is skipped.
    QList<std::pair<QPointer<QObject>, std::function<void()>>> scheduled;
    std::unique_ptr<SettingsViewModel> vm;

    // A fresh temporary directory for each Rig, so every test starts from a settings file that
    // does not exist yet.
    Rig() { defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.json"))); }

    // `keyReadBefore`: the key was read earlier in the run, so the model gets it at once.
    SettingsViewModel &make(bool keyReadBefore = true)
    {
        // The previous model goes first, so two models never share the fakes at once; the
        // dependencies are built fresh on each call.
        vm.reset();
        SettingsViewModel::Dependencies deps;
        deps.keychainService = std::make_shared<KeychainService>(store);
        deps.defaults = defaults.get();
        deps.session = sessionInUse;
        // The factory reads loginStatus when it runs, so a test sets the status before make(); it
        // also records the item it made in loginItem.
        deps.launchAtLogin = std::make_unique<LaunchAtLoginService>([this] {
            auto item = std::make_unique<FakeLoginItem>();
            item->current = loginStatus;
            loginItem = item.get();
            return item;
        });
        // The model must ask for exactly 2000 ms. The action is only recorded and never run here,
        // so a reset happens only when the test calls fire().
        deps.scheduleAfter = [this](std::chrono::milliseconds delay, QObject *context, std::function<void()> action) {
            QCOMPARE(delay, 2000ms);
            scheduled.append({QPointer<QObject>(context), std::move(action)});
        };
        // Without that earlier read the model has to fetch the key from the keyring itself, which
        // keyArrivesWithoutBlocking and accountMirrorOfSession rely on.
        if (keyReadBefore)
            readKeyOnce(store);
        vm = std::make_unique<SettingsViewModel>(std::move(deps));
        return *vm;
    }

    // Running an action leaves it in the list, so firing the same index twice runs it twice.
    void fire(int index)
    {
        const auto &[context, action] = scheduled.at(index);
        if (context)
            action();
    }

    void storeKey(const QByteArray &bytes)
    {
        // Stored under the same service and account pair KeychainService uses, which is where the
        // model reads and writes the user's key.
        store->items.insert({KeychainService::service(), KeychainService::account()}, bytes);
    }
    std::optional<QByteArray> storedKey() const
    {
        const FakeSecretStore::Key key{KeychainService::service(), KeychainService::account()};
        // nullopt means no item at all, so a stored empty key (an empty but present byte array)
        // stays distinguishable from none.
        return store->items.contains(key) ? std::optional(store->items.value(key)) : std::nullopt;
    }

    // The settings file itself, as JSON.
    QJsonObject file() const
    {
        // Read straight from disk rather than through UserDefaults, so a value held only in memory
        // would not show; a missing or unreadable file gives an empty object.
        QFile file(defaults->filePath());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
};

// The lines of `category` since the sink was last cleared; every settings line is a debug line.
QStringList lines(const QString &category = QStringLiteral("Transcription"))
{
    QStringList out;
    for (const MemoryLogSink::Line &line : sharedLogSink().lines()) {
        if (line.category != category)
            continue;
        // Only Transcription lines must be debug lines. Any other level there gets a "NOT DEBUG: "
        // prefix, so the list comparison fails and shows which line it was; other categories pass
        // through unchanged.
        out << (line.level == LogLevel::Debug || category != QLatin1String("Transcription")
                    ? line.message
                    : QStringLiteral("NOT DEBUG: ") + line.message);
    }
    return out;
}

// Searches every category and level, which is how tests check that no part of a key reaches the
// log.
bool anyLineMentions(const QString &text)
{
    for (const MemoryLogSink::Line &line : sharedLogSink().lines()) {
        if (line.message.contains(text))
            return true;
    }
    return false;
}

void run(QCoro::Task<> task)
{
    // Waits up to 60 s for the task to end, then requires its outcome to report success.
    auto outcome = TaskOutcome<>::start(std::move(task));
    QVERIFY(outcome->wait(60000));
    QVERIFY(outcome->succeeded());
}

QVariant testResultOf(const SettingsViewModel &vm)
{
    // An absent result becomes an invalid QVariant, so tables can write QVariant() for "no result"
    // and compare it with QCOMPARE.
    return vm.testResult() ? QVariant::fromValue(*vm.testResult()) : QVariant();
}
} // namespace

// Notes, when a property's change signal arrives, whether its key is stored at that moment.
class StoredAtSignal : public QObject {
    Q_OBJECT
public:
    // Holds the defaults by reference, so the probe must not outlive the Rig whose defaults it
    // watches.
    StoredAtSignal(const UserDefaults &defaults, QString key) : m_defaults(defaults), m_key(std::move(key)) { }
    QList<bool> seen;
public Q_SLOTS:
    // True means the key was already stored when the signal arrived; changeHandlers expects false
    // every time.
    void fired() { seen.append(m_defaults.contains(m_key)); }

private:
    const UserDefaults &m_defaults;
    QString m_key;
};

class TestSettingsViewModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Calling the sink here makes it exist before the first test; init() then empties it, so each
    // test sees only its own lines.
    void initTestCase() { sharedLogSink(); }
    void init() { sharedLogSink().clear(); }

    // MARK: launch

    void launchLoadsAndWritesBack_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<Status>("loginStatus");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("loaded"); // also what is written back, type included
        const Status off = Status::NotRegistered;
        const QString normal = QStringLiteral("Normal (no change)");

        // Plain flags are read only from stored booleans: text or a number falls back to the
        // default, which is true here.
        QTest::newRow("usePersonalApiKey absent") << QVariantMap{} << off << "usePersonalApiKey" << QVariant(true);
        QTest::newRow("usePersonalApiKey false")
            << QVariantMap{{"usePersonalApiKey", false}} << off << "usePersonalApiKey" << QVariant(false);
        QTest::newRow("usePersonalApiKey as text")
            << QVariantMap{{"usePersonalApiKey", "false"}} << off << "usePersonalApiKey" << QVariant(true);
        QTest::newRow("usePersonalApiKey as number")
            << QVariantMap{{"usePersonalApiKey", 0}} << off << "usePersonalApiKey" << QVariant(true);

        // Dictation translation is on only with a real target language. None, an absent target or
        // a non-text target turn it off even when it is stored on; unlike the plain flags it also
        // reads text such as YES or no and numbers such as 1.
        QTest::newRow("enableTranslation absent")
            << QVariantMap{{"targetLanguage", "French"}} << off << "enableTranslation" << QVariant(false);
        QTest::newRow("enableTranslation true")
            << QVariantMap{{"targetLanguage", "French"}, {"enableTranslation", true}} << off << "enableTranslation"
            << QVariant(true);
        QTest::newRow("enableTranslation true, target None")
            << QVariantMap{{"targetLanguage", "None"}, {"enableTranslation", true}} << off << "enableTranslation"
            << QVariant(false);
        QTest::newRow("enableTranslation true, target absent")
            << QVariantMap{{"enableTranslation", true}} << off << "enableTranslation" << QVariant(false);
        QTest::newRow("enableTranslation true, target not text")
            << QVariantMap{{"targetLanguage", 3}, {"enableTranslation", true}} << off << "enableTranslation"
            << QVariant(false);
        QTest::newRow("enableTranslation read from YES")
            << QVariantMap{{"targetLanguage", "French"}, {"enableTranslation", "YES"}} << off << "enableTranslation"
            << QVariant(true);
        QTest::newRow("enableTranslation read from 1")
            << QVariantMap{{"targetLanguage", "French"}, {"enableTranslation", 1}} << off << "enableTranslation"
            << QVariant(true);
        QTest::newRow("enableTranslation read from no")
            << QVariantMap{{"targetLanguage", "French"}, {"enableTranslation", "no"}} << off << "enableTranslation"
            << QVariant(false);

        QTest::newRow("enableTextTranslation absent")
            << QVariantMap{} << off << "enableTextTranslation" << QVariant(true);
        QTest::newRow("enableTextTranslation false")
            << QVariantMap{{"enableTextTranslation", false}} << off << "enableTextTranslation" << QVariant(false);
        QTest::newRow("enableTextTranslation as text")
            << QVariantMap{{"enableTextTranslation", "false"}} << off << "enableTextTranslation" << QVariant(true);

        // A target that is text is kept even when it is unknown, as Klingon shows; any other type
        // becomes None.
        QTest::newRow("targetLanguage absent") << QVariantMap{} << off << "targetLanguage" << QVariant("None");
        QTest::newRow("targetLanguage French")
            << QVariantMap{{"targetLanguage", "French"}} << off << "targetLanguage" << QVariant("French");
        QTest::newRow("targetLanguage not in the table")
            << QVariantMap{{"targetLanguage", "Klingon"}} << off << "targetLanguage" << QVariant("Klingon");
        QTest::newRow("targetLanguage not text")
            << QVariantMap{{"targetLanguage", true}} << off << "targetLanguage" << QVariant("None");

        QTest::newRow("enablePersonalization absent")
            << QVariantMap{} << off << "enablePersonalization" << QVariant(false);
        QTest::newRow("enablePersonalization true")
            << QVariantMap{{"enablePersonalization", true}} << off << "enablePersonalization" << QVariant(true);
        // Personalization also reads flags from text and numbers: "TRUE" is on, "0" is off, and a
        // non-zero number such as 2.5 is on.
        QTest::newRow("enablePersonalization read from true text")
            << QVariantMap{{"enablePersonalization", "TRUE"}} << off << "enablePersonalization" << QVariant(true);
        QTest::newRow("enablePersonalization read from 0 text")
            << QVariantMap{{"enablePersonalization", "0"}} << off << "enablePersonalization" << QVariant(false);
        QTest::newRow("enablePersonalization read from 2.5")
            << QVariantMap{{"enablePersonalization", 2.5}} << off << "enablePersonalization" << QVariant(true);

        // Text values keep their spaces; non-text values become the empty string.
        QTest::newRow("personalizationContext absent")
            << QVariantMap{} << off << "personalizationContext" << QVariant("");
        QTest::newRow("personalizationContext text") << QVariantMap{{"personalizationContext", " a nurse "}} << off
                                                     << "personalizationContext" << QVariant(" a nurse ");
        QTest::newRow("personalizationContext not text")
            << QVariantMap{{"personalizationContext", 7}} << off << "personalizationContext" << QVariant("");

        QTest::newRow("transcriptionLanguage absent")
            << QVariantMap{} << off << "transcriptionLanguage" << QVariant("");
        QTest::newRow("transcriptionLanguage de")
            << QVariantMap{{"transcriptionLanguage", "de"}} << off << "transcriptionLanguage" << QVariant("de");
        // An unknown language code is kept as it is; launchLogLines shows how it is named in the
        // log.
        QTest::newRow("transcriptionLanguage unknown code")
            << QVariantMap{{"transcriptionLanguage", "xx"}} << off << "transcriptionLanguage" << QVariant("xx");
        QTest::newRow("transcriptionLanguage not text")
            << QVariantMap{{"transcriptionLanguage", false}} << off << "transcriptionLanguage" << QVariant("");

        QTest::newRow("textCaseFormat absent") << QVariantMap{} << off << "textCaseFormat" << QVariant(normal);
        QTest::newRow("textCaseFormat Title Case")
            << QVariantMap{{"textCaseFormat", "Title Case"}} << off << "textCaseFormat" << QVariant("Title Case");
        // Case formats must match exactly: other capitals or a non-text value fall back to Normal.
        QTest::newRow("textCaseFormat other capitals")
            << QVariantMap{{"textCaseFormat", "title case"}} << off << "textCaseFormat" << QVariant(normal);
        QTest::newRow("textCaseFormat not text")
            << QVariantMap{{"textCaseFormat", 2}} << off << "textCaseFormat" << QVariant(normal);

        QTest::newRow("soundEnabled absent") << QVariantMap{} << off << "soundEnabled" << QVariant(true);
        QTest::newRow("soundEnabled false")
            << QVariantMap{{"soundEnabled", false}} << off << "soundEnabled" << QVariant(false);
        QTest::newRow("soundEnabled as text")
            << QVariantMap{{"soundEnabled", "false"}} << off << "soundEnabled" << QVariant(true);

        // The stored launchAtLogin flag is ignored: the loaded value is true only when the login
        // item reports Enabled, and that value is what gets written back.
        QTest::newRow("launchAtLogin stored true, not registered")
            << QVariantMap{{"launchAtLogin", true}} << off << "launchAtLogin" << QVariant(false);
        QTest::newRow("launchAtLogin stored false, enabled")
            << QVariantMap{{"launchAtLogin", false}} << Status::Enabled << "launchAtLogin" << QVariant(true);
        QTest::newRow("launchAtLogin switched off")
            << QVariantMap{{"launchAtLogin", true}} << Status::RequiresApproval << "launchAtLogin" << QVariant(false);
        QTest::newRow("launchAtLogin program gone")
            << QVariantMap{{"launchAtLogin", true}} << Status::NotFound << "launchAtLogin" << QVariant(false);
    }
    void launchLoadsAndWritesBack()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(Status, loginStatus);
        QFETCH(QString, key);
        QFETCH(QVariant, loaded);
        Rig rig;
        // Seeded before make(), so the model reads them while it is being built.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            rig.defaults->setValue(it.key(), it.value());
        rig.loginStatus = loginStatus;
        SettingsViewModel &vm = rig.make();

        // Loading writes every value back in its loaded type; for example the stored text "false"
        // for usePersonalApiKey ends up in the file as the boolean true.
        const QVariant written = rig.defaults->value(key);
        QCOMPARE(written.typeId(), loaded.typeId());
        QCOMPARE(written, loaded);
        // The property carries the key's name.
        QCOMPARE(vm.property(key.toLatin1()), loaded);
        // Loading never registers or unregisters anything.
        QVERIFY(rig.loginItem->changes.isEmpty());
    }

    void firstLaunch()
    {
        Rig rig;
        rig.loginStatus = Status::Enabled;
        rig.make();
        // All ten keys are written on a first launch; launchAtLogin comes from the login item,
        // which reports Enabled here.
        QCOMPARE(rig.file(),
                 (QJsonObject{{"targetLanguage", "None"},
                              {"enableTranslation", false},
                              {"enableTextTranslation", true},
                              {"enablePersonalization", false},
                              {"personalizationContext", ""},
                              {"transcriptionLanguage", ""},
                              {"usePersonalApiKey", true},
                              {"soundEnabled", true},
                              {"textCaseFormat", "Normal (no change)"},
                              {"launchAtLogin", true}}));
    }

    void launchLogLines_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QStringList>("logged");
        // With target None the dictation flag is logged twice, once forced off before the target
        // line and once more after it; with a real target, as in the German rows, it is logged
        // only once.
        const QStringList firstLaunch{
            "⚙️ Dictation translation enabled: false",
            "⚙️ Target language changed to: None",
            "⚙️ Dictation translation enabled: false",
            "⚙️ Text translation window enabled: true",
            "⚙️ Transcription language changed to: Auto-Detect (auto)",
            "⚙️ Translation settings loaded: dictation=false, textWindow=true, language=None, "
            "personalization=false",
            "⚙️ Transcription language: auto",
        };
        QTest::newRow("first launch") << QVariantMap{} << firstLaunch;
        QTest::newRow("target None, translation stored on")
            << QVariantMap{{"targetLanguage", "None"}, {"enableTranslation", true}} << firstLaunch;
        QTest::newRow("every setting stored") << QVariantMap{{"targetLanguage", "German"},
                                                             {"enableTranslation", true},
                                                             {"enableTextTranslation", false},
                                                             {"enablePersonalization", true},
                                                             {"transcriptionLanguage", "zh"}}
                                              << QStringList{
                                                     "⚙️ Target language changed to: German",
                                                     "⚙️ Dictation translation enabled: true",
                                                     "⚙️ Text translation window enabled: false",
                                                     "⚙️ Transcription language changed to: Chinese (zh)",
                                                     "⚙️ Translation settings loaded: dictation=true, "
                                                     "textWindow=false, language=German, personalization=true",
                                                     "⚙️ Transcription language: zh",
                                                 };
        // An unknown code is named Auto-Detect but keeps its own code in brackets, both in the
        // change line and in the final summary line.
        QTest::newRow("unknown language code")
            << QVariantMap{{"targetLanguage", "German"}, {"transcriptionLanguage", "xx"}}
            << QStringList{
                   "⚙️ Target language changed to: German",
                   "⚙️ Dictation translation enabled: false",
                   "⚙️ Text translation window enabled: true",
                   "⚙️ Transcription language changed to: Auto-Detect (xx)",
                   "⚙️ Translation settings loaded: dictation=false, textWindow=true, language=German, "
                   "personalization=false",
                   "⚙️ Transcription language: xx",
               };
    }
    void launchLogLines()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, logged);
        Rig rig;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            rig.defaults->setValue(it.key(), it.value());
        rig.make();
        QCOMPARE(lines(), logged);
        // Launch writes nothing to the General category.
        QCOMPARE(lines(QStringLiteral("General")), QStringList());
    }

    // MARK: change handlers

    void changeHandlers_data()
    {
        QTest::addColumn<QVariantMap>("before"); // assigned first, not checked
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QStringList>("logged"); // by one assignment

        // Rows with an empty logged list are settings whose change writes no log line.
        QTest::newRow("usePersonalApiKey") << QVariantMap{} << "usePersonalApiKey" << QVariant(false)
                                           << QVariantMap{{"usePersonalApiKey", false}} << QStringList();
        QTest::newRow("enableTranslation")
            << QVariantMap{{"targetLanguage", "French"}} << "enableTranslation" << QVariant(true)
            << QVariantMap{{"enableTranslation", true}} << QStringList{"⚙️ Dictation translation enabled: true"};
        QTest::newRow("enableTextTranslation") << QVariantMap{} << "enableTextTranslation" << QVariant(false)
                                               << QVariantMap{{"enableTextTranslation", false}}
                                               << QStringList{"⚙️ Text translation window enabled: false"};
        QTest::newRow("targetLanguage") << QVariantMap{{"targetLanguage", "French"}, {"enableTranslation", true}}
                                        << "targetLanguage" << QVariant("Spanish")
                                        << QVariantMap{{"targetLanguage", "Spanish"}}
                                        << QStringList{"⚙️ Target language changed to: Spanish"};
        // Choosing None also turns dictation translation off and stores that, logging the
        // dictation line before the target line.
        QTest::newRow("targetLanguage None")
            << QVariantMap{{"targetLanguage", "French"}, {"enableTranslation", true}} << "targetLanguage"
            << QVariant("None") << QVariantMap{{"targetLanguage", "None"}, {"enableTranslation", false}}
            << QStringList{"⚙️ Dictation translation enabled: false", "⚙️ Target language changed to: None"};
        QTest::newRow("enablePersonalization") << QVariantMap{} << "enablePersonalization" << QVariant(true)
                                               << QVariantMap{{"enablePersonalization", true}} << QStringList();
        QTest::newRow("personalizationContext") << QVariantMap{} << "personalizationContext" << QVariant("A lawyer")
                                                << QVariantMap{{"personalizationContext", "A lawyer"}} << QStringList();
        QTest::newRow("transcriptionLanguage zh")
            << QVariantMap{} << "transcriptionLanguage" << QVariant("zh")
            << QVariantMap{{"transcriptionLanguage", "zh"}}
            << QStringList{"⚙️ Transcription language changed to: Chinese (zh)"};
        QTest::newRow("transcriptionLanguage auto")
            << QVariantMap{{"transcriptionLanguage", "de"}} << "transcriptionLanguage" << QVariant("")
            << QVariantMap{{"transcriptionLanguage", ""}}
            << QStringList{"⚙️ Transcription language changed to: Auto-Detect (auto)"};
        QTest::newRow("transcriptionLanguage unknown")
            << QVariantMap{} << "transcriptionLanguage" << QVariant("xx")
            << QVariantMap{{"transcriptionLanguage", "xx"}}
            << QStringList{"⚙️ Transcription language changed to: Auto-Detect (xx)"};
        QTest::newRow("textCaseFormat") << QVariantMap{} << "textCaseFormat" << QVariant("camelCase")
                                        << QVariantMap{{"textCaseFormat", "camelCase"}} << QStringList();
        // An unknown format is replaced by Normal before being stored, and the property then reads
        // Normal as well.
        QTest::newRow("textCaseFormat no such format")
            << QVariantMap{{"textCaseFormat", "UPPERCASE"}} << "textCaseFormat" << QVariant("Upper")
            << QVariantMap{{"textCaseFormat", "Normal (no change)"}} << QStringList();
        QTest::newRow("soundEnabled") << QVariantMap{} << "soundEnabled" << QVariant(false)
                                      << QVariantMap{{"soundEnabled", false}} << QStringList();
    }
    // Every assignment, also of the value the property already holds, publishes the value,
    // then stores it and logs.
    void changeHandlers()
    {
        QFETCH(QVariantMap, before);
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, logged);
        Rig rig;
        SettingsViewModel &vm = rig.make();
        // The before values go through the property system first, so their signals, stores and log
        // lines happen before the spies are attached and the log is emptied below.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY(vm.setProperty(it.key().toLatin1(), it.value()));
        // The notify signal is looked up by the property's name, so the table's names must match
        // the view model's property names exactly.
        const QMetaProperty meta = vm.metaObject()->property(vm.metaObject()->indexOfProperty(property.toLatin1()));
        QSignalSpy published(&vm, meta.notifySignal());
        StoredAtSignal probe(*rig.defaults, property);
        // The probe records, at each delivery of the notify signal, whether the key is already in
        // the defaults.
        QVERIFY(QObject::connect(&vm, meta.notifySignal(), &probe,
                                 probe.metaObject()->method(probe.metaObject()->indexOfSlot("fired()"))));
        // Emptied now so the comparison below counts only the two assignments' lines.
        sharedLogSink().clear();

        // Both rounds assign the same value, so the second proves the setter does not skip a value
        // it already holds. Removing the stored keys first makes each round's own store visible.
        for (int round = 0; round < 2; ++round) {
            for (auto it = stored.cbegin(); it != stored.cend(); ++it)
                rig.defaults->remove(it.key());
            QVERIFY(vm.setProperty(property.toLatin1(), value));
            for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
                QCOMPARE(rig.defaults->value(it.key()).typeId(), it.value().typeId());
                QCOMPARE(rig.defaults->value(it.key()), it.value());
                // The property must read what was stored, including values the setter replaced,
                // such as Normal for an unknown case format.
                QCOMPARE(vm.property(it.key().toLatin1()), it.value());
            }
        }
        QCOMPARE(published.count(), 2);
        // False both times: each signal is emitted before the value reaches the defaults.
        QCOMPARE(probe.seen, (QList<bool>{false, false}));
        QCOMPARE(lines(), logged + logged);
    }

    // MARK: launch at login

    void launchAtLogin_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("assigned");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<QStringList>("logged");
        // The same text the test assigns to the login item as its refusal, so the failure line
        // ends with it.
        const QString refusal = QStringLiteral("The autostart folder could not be created");

        QTest::newRow("switch on") << Status::NotRegistered << true << false << QStringList{"register"}
                                   << QVariant(true) << QStringList{"✅ Launch at login enabled successfully"};
        QTest::newRow("switch off") << Status::Enabled << false << false << QStringList{"unregister"} << QVariant(false)
                                    << QStringList{"✅ Launch at login disabled successfully"};
        // When the switch already matches the registration no change is made, and nothing is
        // stored or logged.
        QTest::newRow("on, already enabled")
            << Status::Enabled << true << false << QStringList() << QVariant() << QStringList();
        QTest::newRow("off, not registered")
            << Status::NotRegistered << false << false << QStringList() << QVariant() << QStringList();
        // RequiresApproval counts as not enabled, so switching on registers again.
        QTest::newRow("on, switched off by the desktop")
            << Status::RequiresApproval << true << false << QStringList{"register"} << QVariant(true)
            << QStringList{"✅ Launch at login enabled successfully"};
        // Not enabled is what the switch shows already, so nothing happens.
        QTest::newRow("off, switched off by the desktop")
            << Status::RequiresApproval << false << false << QStringList() << QVariant() << QStringList();
        QTest::newRow("on, program gone") << Status::NotFound << true << false << QStringList{"register"}
                                          << QVariant(true) << QStringList{"✅ Launch at login enabled successfully"};
        // A refused change still stores the requested value, and the log line carries the
        // refusal's reason.
        QTest::newRow("on refused") << Status::NotRegistered << true << true << QStringList{"register"}
                                    << QVariant(true) << QStringList{"❌ Failed to enable launch at login: " + refusal};
        QTest::newRow("off refused") << Status::Enabled << false << true << QStringList{"unregister"} << QVariant(false)
                                     << QStringList{"❌ Failed to disable launch at login: " + refusal};
    }
    void launchAtLogin()
    {
        QFETCH(Status, status);
        QFETCH(bool, assigned);
        QFETCH(bool, refuse);
        QFETCH(QStringList, changes);
        QFETCH(QVariant, stored);
        QFETCH(QStringList, logged);
        Rig rig;
        rig.loginStatus = status;
        SettingsViewModel &vm = rig.make();
        // Set after make(), so loading, which never changes the registration, is not affected.
        if (refuse)
            rig.loginItem->refusal = QStringLiteral("The autostart folder could not be created");
        // Removed so that the assignment's own write, if any, is what the key shows afterwards.
        rig.defaults->remove(QStringLiteral("launchAtLogin"));
        QSignalSpy published(&vm, &SettingsViewModel::launchAtLoginChanged);
        sharedLogSink().clear();

        vm.setLaunchAtLogin(assigned);
        // The property shows the assigned value at once, even when the login item goes on to
        // refuse.
        QCOMPARE(vm.launchAtLogin(), assigned);
        QCOMPARE(rig.loginItem->changes, changes);
        QCOMPARE(rig.defaults->value(QStringLiteral("launchAtLogin")), stored);
        QCOMPARE(lines(QStringLiteral("General")), logged);

        const bool registered = status == Status::Enabled;
        if (refuse) {
            // The switch returns to the registration soon after; the key keeps the request.
            QVERIFY(published.wait(60000));
            QCOMPARE(vm.launchAtLogin(), registered);
            QCOMPARE(rig.defaults->value(QStringLiteral("launchAtLogin")), stored);
        } else {
            // Flushes posted events so any queued correction would already show; without a refusal
            // the value must still be the assigned one.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(vm.launchAtLogin(), assigned);
        }
        // One emission for the assignment, plus one more for the correction after a refusal.
        QCOMPARE(published.count(), refuse ? 2 : 1);
        // The correction changed nothing more.
        QCOMPARE(rig.loginItem->changes, changes);
        QCOMPARE(lines(QStringLiteral("General")), logged);
    }

    // MARK: the user's OpenAI key

    void loadKey_data()
    {
        QTest::addColumn<QByteArray>("item"); // null: none stored
        QTest::addColumn<bool>("keyringUnavailable");
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<bool>("saved");
        // A null byte array means nothing stored; an empty one is stored and counts as a saved
        // empty key.
        QTest::newRow("none") << QByteArray() << false << "" << false;
        QTest::newRow("stored") << QByteArray("sk-stored") << false << "sk-stored" << true;
        QTest::newRow("stored empty") << QByteArray("") << false << "" << true;
        // Bytes that are not UTF-8 and an unavailable keyring both load as no key, and neither
        // sets an error.
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe") << false << "" << false;
        QTest::newRow("keyring unavailable") << QByteArray("sk-stored") << true << "" << false;
    }
    void loadKey()
    {
        QFETCH(QByteArray, item);
        QFETCH(bool, keyringUnavailable);
        QFETCH(QString, apiKey);
        QFETCH(bool, saved);
        Rig rig;
        if (!item.isNull())
            rig.storeKey(item);
        if (keyringUnavailable)
            rig.store->failEveryCallWith = SecretStatus::KeyringUnavailable;
        SettingsViewModel &vm = rig.make();
        QCOMPARE(vm.apiKey(), apiKey);
        QCOMPARE(vm.isKeySaved(), saved);
        QVERIFY(!vm.errorMessage());
    }

    // The model is there before the keyring has answered; the stored key arrives then, and a
    // key the user typed meanwhile stays in the field.
    void keyArrivesWithoutBlocking_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("field untouched") << false;
        QTest::newRow("typed meanwhile") << true;
    }
    void keyArrivesWithoutBlocking()
    {
        QFETCH(bool, typed);
        Rig rig;
        rig.storeKey("sk-stored");
        // Each keyring call takes 300 ms, so make(false) returns before the key has been read.
        rig.store->callDuration = 300ms;
        SettingsViewModel &vm = rig.make(false);
        QCOMPARE(vm.apiKey(), QString());
        QVERIFY(!vm.isKeySaved());
        QSignalSpy saved(&vm, &SettingsViewModel::isKeySavedChanged);
        if (typed)
            vm.setApiKey(QStringLiteral("sk-typed"));
        // isKeySavedChanged marks the key's arrival; when the user typed meanwhile, the stored key
        // does not replace the typed one.
        QVERIFY(saved.wait(10000));
        QVERIFY(vm.isKeySaved());
        QCOMPARE(vm.apiKey(), typed ? QStringLiteral("sk-typed") : QStringLiteral("sk-stored"));
        // No keyring call ran on the main thread, so waiting for the key cannot have blocked the
        // event loop.
        QCOMPARE(rig.store->callsOnMainThread, 0);
    }

    void saveKey()
    {
        Rig rig;
        SettingsViewModel &vm = rig.make();
        vm.setApiKey(QStringLiteral("wrong"));
        // A failing test first leaves a Failure result and an error, so the save can be seen
        // clearing both.
        run(vm.testAPIKey());
        QCOMPARE(testResultOf(vm), QVariant::fromValue(TestResult::Failure));
        QVERIFY(vm.errorMessage());

        const QString key = QStringLiteral(" sk-secret-4711 ");
        vm.setApiKey(key);
        QSignalSpy success(&vm, &SettingsViewModel::saveSuccessChanged);
        quillora::test::await(vm.saveAPIKey());
        QCOMPARE(rig.storedKey(), std::optional(key.toUtf8())); // as typed, not trimmed
        QVERIFY(vm.isKeySaved());
        QVERIFY(vm.saveSuccess());
        QCOMPARE(testResultOf(vm), QVariant());
        QVERIFY(!vm.errorMessage());
        // The save asks for exactly one 2 s reset; firing it turns saveSuccess off, so the flag
        // was emitted twice in all.
        QCOMPARE(rig.scheduled.size(), 1);
        rig.fire(0);
        QVERIFY(!vm.saveSuccess());
        QCOMPARE(success.count(), 2);
        // The key's text appears in no log line of any category.
        QVERIFY(!anyLineMentions(QStringLiteral("secret-4711")));
    }

    // Each save ends its own 2 s: the first one's end turns the flag off.
    void savingTwiceWithinTwoSeconds()
    {
        Rig rig;
        SettingsViewModel &vm = rig.make();
        vm.setApiKey(QStringLiteral("sk-one"));
        quillora::test::await(vm.saveAPIKey());
        vm.setApiKey(QStringLiteral("sk-two"));
        quillora::test::await(vm.saveAPIKey());
        QCOMPARE(rig.scheduled.size(), 2);
        QVERIFY(vm.saveSuccess());
        // The first reset turns the flag off though a second save came later; the second reset
        // leaves it off, and the second key is the one stored.
        rig.fire(0);
        QVERIFY(!vm.saveSuccess());
        rig.fire(1);
        QVERIFY(!vm.saveSuccess());
        QCOMPARE(rig.storedKey(), std::optional(QByteArray("sk-two")));
    }

    void deleteKey()
    {
        Rig rig;
        rig.storeKey("sk-stored");
        SettingsViewModel &vm = rig.make();
        run(vm.testAPIKey());
        QCOMPARE(testResultOf(vm), QVariant::fromValue(TestResult::Success));
        QVERIFY(vm.usePersonalApiKey());

        // Deleting also empties the key field, turns off and stores the use of a personal key, and
        // drops the test result.
        quillora::test::await(vm.deleteAPIKey());
        QCOMPARE(rig.storedKey(), std::nullopt);
        QCOMPARE(vm.apiKey(), QString());
        QVERIFY(!vm.isKeySaved());
        QVERIFY(!vm.usePersonalApiKey());
        QCOMPARE(rig.defaults->value(QStringLiteral("usePersonalApiKey")), QVariant(false));
        QCOMPARE(testResultOf(vm), QVariant());
        QVERIFY(!vm.errorMessage());

        // Nothing stored: deleting again still succeeds.
        quillora::test::await(vm.deleteAPIKey());
        QVERIFY(!vm.errorMessage());

        // A new key does not switch its use back on.
        vm.setApiKey(QStringLiteral("sk-new"));
        run(vm.validateAndSaveAPIKey());
        QVERIFY(vm.isKeySaved());
        QVERIFY(!vm.usePersonalApiKey());
        QCOMPARE(rig.defaults->value(QStringLiteral("usePersonalApiKey")), QVariant(false));
    }

    void keychainRefusals_data()
    {
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<qint32>("status");
        QTest::addColumn<QString>("message");
        // The status number appears in the message just as the store returned it.
        QTest::newRow("save refused") << false << qint32(-25293)
                                      << "Failed to save API key: Unable to save to keychain (status: -25293)";
        QTest::newRow("save, keyring unavailable")
            << false << SecretStatus::KeyringUnavailable
            << "Failed to save API key: Unable to save to keychain: the keyring is unavailable (status: -25291)";
        QTest::newRow("delete refused") << true << qint32(-25293)
                                        << "Failed to delete API key: Unable to delete from keychain (status: -25293)";
        QTest::newRow("delete, keyring unavailable")
            << true << SecretStatus::KeyringUnavailable
            << "Failed to delete API key: Unable to delete from keychain: the keyring is unavailable (status: -25291)";
    }
    // A refusal becomes the error text and changes nothing else.
    void keychainRefusals()
    {
        QFETCH(bool, deleting);
        QFETCH(qint32, status);
        QFETCH(QString, message);
        Rig rig;
        rig.storeKey("sk-secret-stored");
        SettingsViewModel &vm = rig.make();
        vm.setApiKey(QStringLiteral("sk-secret-typed"));
        run(vm.testAPIKey());
        // Failure starts only now, so loading the stored key and the connection test above both
        // succeed.
        rig.store->failEveryCallWith = status;

        // Save and delete must fail the same way: only the error text changes.
        deleting ? quillora::test::await(vm.deleteAPIKey()) : quillora::test::await(vm.saveAPIKey());
        QCOMPARE(vm.errorMessage(), std::optional(message));
        QCOMPARE(vm.apiKey(), QStringLiteral("sk-secret-typed"));
        QVERIFY(vm.isKeySaved());
        QVERIFY(!vm.saveSuccess());
        QVERIFY(vm.usePersonalApiKey());
        QCOMPARE(testResultOf(vm), QVariant::fromValue(TestResult::Success));
        QVERIFY(rig.scheduled.isEmpty());
        QCOMPARE(rig.storedKey(), std::optional(QByteArray("sk-secret-stored")));
        // Neither the stored nor the typed key, both containing "secret", reaches the log.
        QVERIFY(!anyLineMentions(QStringLiteral("secret")));
    }

    // Save checks the key's form; Test Connection asks OpenAI (here the stand-in, which takes
    // exactly the keys of that form).
    void checkKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("andSave");
        QTest::addColumn<QVariant>("result"); // invalid: none
        QTest::addColumn<QString>("message"); // null: none
        QTest::addColumn<bool>("saved");
        const QVariant pass = QVariant::fromValue(TestResult::Success);
        const QVariant fail = QVariant::fromValue(TestResult::Failure);
        for (const bool andSave : {false, true}) {
            // Row names are prefixed with the operation, giving six rows for each of the two
            // modes.
            const QByteArray op = andSave ? "check and save: " : "connection test: ";
            const QString refused = andSave ? InvalidKey : RejectedKey;
            // A key has the right form when it starts with lowercase "sk-", even with nothing
            // after it; trailing spaces are kept, a leading space fails. A save that passes sets
            // no result and stores the key; a failure sets Failure in both modes, with the form
            // message for a save and the server's refusal for a test.
            QTest::newRow(op + "the prefix alone")
                << "sk-" << andSave << (andSave ? QVariant() : pass) << QString() << andSave;
            QTest::newRow(op + "project key")
                << "sk-proj-abc123" << andSave << (andSave ? QVariant() : pass) << QString() << andSave;
            QTest::newRow(op + "trailing space kept")
                << "sk-abc " << andSave << (andSave ? QVariant() : pass) << QString() << andSave;
            QTest::newRow(op + "leading space") << " sk-abc" << andSave << fail << refused << false;
            QTest::newRow(op + "capitals") << "SK-abc" << andSave << fail << refused << false;
            QTest::newRow(op + "short of the prefix") << "sk" << andSave << fail << refused << false;
        }
    }
    void checkKey()
    {
        QFETCH(QString, key);
        QFETCH(bool, andSave);
        QFETCH(QVariant, result);
        QFETCH(QString, message);
        QFETCH(bool, saved);
        Rig rig;
        SettingsViewModel &vm = rig.make();
        // Keyring calls made while loading are dropped, so only the check's own calls are
        // compared.
        rig.store->calls.clear();
        vm.setApiKey(key);
        QSignalSpy testing(&vm, &SettingsViewModel::isTestingChanged);

        run(andSave ? vm.validateAndSaveAPIKey() : vm.testAPIKey());
        // isTesting goes true and back to false exactly once, in both modes and whether or not the
        // key passes.
        QCOMPARE(testing.count(), 2);
        QCOMPARE(testing.at(0).at(0), QVariant(true));
        QCOMPARE(testing.at(1).at(0), QVariant(false));
        QCOMPARE(testResultOf(vm), result);
        QCOMPARE(vm.errorMessage(), message.isNull() ? std::nullopt : std::optional(message));
        QCOMPARE(vm.isKeySaved(), saved);
        QCOMPARE(vm.saveSuccess(), saved);
        QCOMPARE(rig.storedKey(), saved ? std::optional(key.toUtf8()) : std::nullopt);
        // A connection test never touches the keychain; a save asks nobody but the keychain.
        if (!andSave)
            QCOMPARE(rig.store->calls, QStringList());
        // A save sends no request; a connection test sends exactly one, even for a key of the
        // wrong form.
        QCOMPARE(rig.openAI.server.requests().size(), andSave ? 0 : 1);
        QCOMPARE(vm.apiKey(), key);
    }

    // Test Connection makes one authenticated request and reports what came of it.
    void connectionTest_data()
    {
        QTest::addColumn<HttpTestServer::Response>("answer"); // status 0: no server there
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<QString>("message"); // null: none
        const QVariant pass = QVariant::fromValue(TestResult::Success);
        const QVariant fail = QVariant::fromValue(TestResult::Failure);
        QTest::newRow("models listed") << HttpTestServer::Response::json(200, R"({"object":"list","data":[]})") << pass
                                       << QString();
        // The refusal message is fixed and does not repeat the server's error body, which here
        // contains key-like text.
        QTest::newRow("key refused") << HttpTestServer::Response::json(401, R"({"error":{"message":"sk-secret-4711"}})")
                                     << fail << RejectedKey;
        // Other error statuses, 429 included, are reported by their number.
        QTest::newRow("server error") << HttpTestServer::Response::text(503, "busy") << fail
                                      << "Could not connect to OpenAI: the server answered with HTTP status 503.";
        QTest::newRow("quota") << HttpTestServer::Response::json(429, R"({"error":{"message":"quota"}})") << fail
                               << "Could not connect to OpenAI: the server answered with HTTP status 429.";
        // A reply set to empty bytes makes the server close the connection without answering.
        HttpTestServer::Response cut;
        cut.rawReply = QByteArray();
        QTest::newRow("connection closed unanswered")
            << cut << fail << "Could not connect to OpenAI: The network connection was lost.";
        HttpTestServer::Response nobody;
        nobody.status = 0;
        QTest::newRow("nothing listening") << nobody << fail << "Could not connect to OpenAI: Could not connect to the server.";
    }
    void connectionTest()
    {
        QFETCH(HttpTestServer::Response, answer);
        QFETCH(QVariant, result);
        QFETCH(QString, message);
        Rig rig;
        SettingsViewModel &vm = rig.make();
        const QString key = QStringLiteral("sk-secret-4711");
        vm.setApiKey(key);
        if (answer.status == 0) {
            // A port that was free a moment ago: the connection is refused.
            const QString origin = rig.openAI.server.url().toString(QUrl::StripTrailingSlash);
            auto closed = std::make_unique<HttpTestServer>();
            const QString unused = closed->url().toString(QUrl::StripTrailingSlash);
            closed.reset();
            UserDefaults::standard().setValue(QStringLiteral("openAIOrigin"), unused);
            QVERIFY(unused != origin);
        } else {
            rig.openAI.server.setResponse(OpenAIStandIn::ModelsPath, answer);
        }
        // Emptied only now, so the log checks below see only the test's lines.
        sharedLogSink().clear();

        run(vm.testAPIKey());
        QCOMPARE(testResultOf(vm), result);
        QCOMPARE(vm.errorMessage(), message.isNull() ? std::nullopt : std::optional(message));
        QVERIFY(!vm.isTesting());
        // A connection test never saves, whatever its outcome.
        QVERIFY(!vm.isKeySaved());
        QCOMPARE(rig.storedKey(), std::nullopt);
        QVERIFY(!anyLineMentions(QStringLiteral("secret-4711")));
        if (answer.status == 0)
            return;
        const QList<HttpTestServer::Request> requests = rig.openAI.server.requests();
        // A connection closed unanswered is tried once more by the HTTP stack (the request is
        // idempotent); every other answer ends the test.
        QCOMPARE(requests.size(), answer.rawReply ? 2 : 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(requests.first().target, QByteArray("/v1/models"));
        // The key is sent as a bearer token exactly as typed.
        QCOMPARE(requests.first().header("Authorization"), QByteArray("Bearer sk-secret-4711"));
        QVERIFY(requests.first().body.isEmpty());
    }

    // An answer about a key no longer in the field shows nothing; the view model gone
    // mid-test ends the test's task instead of touching freed memory.
    void connectionTestOutlived_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("key changed meanwhile") << false;
        QTest::newRow("view model destroyed meanwhile") << true;
    }
    void connectionTestOutlived()
    {
        QFETCH(bool, destroy);
        Rig rig;
        SettingsViewModel &vm = rig.make();
        vm.setApiKey(QStringLiteral("sk-first"));
        if (destroy) {
            // A hanging reply keeps the request open, so the model can be destroyed while it waits
            // for the answer.
            HttpTestServer::Response never;
            never.hang = true;
            rig.openAI.server.setResponse(OpenAIStandIn::ModelsPath, never);
        }
        auto outcome = TaskOutcome<>::start(vm.testAPIKey());
        QVERIFY(vm.isTesting());
        if (destroy) {
            // The request must be out before the model goes, so the task is really suspended on
            // it.
            QVERIFY(rig.openAI.server.waitForRequests(1, std::chrono::seconds(60)));
            rig.vm.reset();
            QVERIFY(outcome->wait(60000));
            // The task ends as destroyed, neither succeeded nor failed.
            QVERIFY(outcome->wasDestroyed());
            return;
        }
        // Typed while the request is on its way (it carries the first key).
        vm.setApiKey(QStringLiteral("sk-second"));
        QVERIFY(outcome->wait(60000));
        QVERIFY(outcome->succeeded());
        // The request carried the key held when the test started; its answer is then dropped,
        // leaving neither a result nor an error.
        QCOMPARE(rig.openAI.server.requests().value(0).header("Authorization"), QByteArray("Bearer sk-first"));
        QVERIFY(!vm.isTesting());
        QCOMPARE(testResultOf(vm), QVariant());
        QVERIFY(!vm.errorMessage());
    }

    // A key removed from the keyring outside the program is gone after a reload, and one
    // added there appears.
    void reloadKey()
    {
        Rig rig;
        rig.storeKey("sk-stored");
        SettingsViewModel &vm = rig.make();
        // Polls until the loaded key counts as saved.
        QTRY_VERIFY(vm.isKeySaved());
        // The items vanish without the model being told; only reloadAPIKey picks that up.
        rig.store->items.clear();
        quillora::test::await(vm.reloadAPIKey());
        QVERIFY(!vm.isKeySaved());
        QCOMPARE(vm.apiKey(), QString());
        rig.storeKey("sk-again");
        quillora::test::await(vm.reloadAPIKey());
        QVERIFY(vm.isKeySaved());
        QCOMPARE(vm.apiKey(), QStringLiteral("sk-again"));
    }

    void checkWithoutKey_data()
    {
        QTest::addColumn<bool>("andSave");
        QTest::newRow("check") << false;
        QTest::newRow("check and save") << true;
    }
    // Only the error text changes: an earlier result stays.
    void checkWithoutKey()
    {
        QFETCH(bool, andSave);
        Rig rig;
        SettingsViewModel &vm = rig.make();
        vm.setApiKey(QStringLiteral("sk-abc"));
        run(vm.testAPIKey());
        // The field is emptied after a passing test, so the earlier Success should remain.
        vm.setApiKey(QString());
        QSignalSpy testing(&vm, &SettingsViewModel::isTestingChanged);
        QSignalSpy result(&vm, &SettingsViewModel::testResultChanged);

        run(andSave ? vm.validateAndSaveAPIKey() : vm.testAPIKey());
        QCOMPARE(vm.errorMessage(), std::optional(QStringLiteral("Please enter an API key")));
        // Neither isTesting nor testResult emits: the check stops before any testing starts.
        QCOMPARE(testing.count(), 0);
        QCOMPARE(result.count(), 0);
        QCOMPARE(testResultOf(vm), QVariant::fromValue(TestResult::Success));
        QCOMPARE(rig.storedKey(), std::nullopt);
    }

    // A key that passes but cannot be stored: the pass stays, the save's error is shown.
    void checkPassesSaveRefused()
    {
        Rig rig;
        SettingsViewModel &vm = rig.make();
        // Every keyring call fails from here on; the key was already read in make().
        rig.store->failEveryCallWith = qint32(-25293);
        vm.setApiKey(QStringLiteral("sk-abc"));
        run(vm.validateAndSaveAPIKey());
        // The form check's Success stays, while the error comes from the failed save.
        QCOMPARE(testResultOf(vm), QVariant::fromValue(TestResult::Success));
        QCOMPARE(vm.errorMessage(),
                 std::optional(QStringLiteral("Failed to save API key: Unable to save to keychain (status: -25293)")));
        QVERIFY(!vm.isKeySaved());
        QVERIFY(!vm.saveSuccess());
    }

    // MARK: account mirror

    void accountMirror()
    {
        Rig rig;
        // Session state set before make() shows on the model at once.
        rig.session.signedIn = true;
        rig.session.email = QStringLiteral("ann@example.com");
        SettingsViewModel &vm = rig.make();
        QVERIFY(vm.isSignedIn());
        QCOMPARE(vm.userEmail(), std::optional(QStringLiteral("ann@example.com")));

        QSignalSpy signedIn(&vm, &SettingsViewModel::isSignedInChanged);
        QSignalSpy email(&vm, &SettingsViewModel::userEmailChanged);
        rig.session.assignSignedIn(false);
        QVERIFY(!vm.isSignedIn());
        // Assigning the same signed-out state again is still relayed: two signals for two
        // assignments.
        rig.session.assignSignedIn(false);
        QCOMPARE(signedIn.count(), 2);
        rig.session.assignUserEmail(std::nullopt);
        QCOMPARE(vm.userEmail(), std::nullopt);
        // The email had a value, so clearing it emits exactly once.
        QCOMPARE(email.count(), 1);
    }

    // Over the real session: its restore, sign-in and sign-out show at once; a view model
    // gone first is simply no longer told.
    void accountMirrorOfSession()
    {
        std::shared_ptr<FakeSecretStore> store = installFakeSecretStore();
        // Builds a three-part token whose middle part is base64url-encoded JSON with the given
        // email and an exp value; the outer parts are fixed.
        const auto token = [](const QString &email) {
            const QByteArray payload = QJsonDocument(QJsonObject{{"email", email}, {"exp", 4'000'000'000.0}}).toJson();
            return QStringLiteral("e30.")
                + QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
                + QStringLiteral(".c2ln");
        };
        // Seeded under the access-token account before the session is made, so its restore finds a
        // signed-in session with this email.
        store->items.insert({KeychainService::service(), QStringLiteral("auth_access_token")},
                            token(QStringLiteral("restored@example.com")).toUtf8());
        // Declared before the Rig, so the view model inside the Rig is destroyed before the
        // session.
        SessionManager session{SessionManager::Environment{}};
        Rig rig;
        rig.sessionInUse = &session;
        SettingsViewModel &vm = rig.make(false);
        QVERIFY(!vm.isSignedIn()); // the restore runs once the event loop does

        QSignalSpy signedIn(&vm, &SettingsViewModel::isSignedInChanged);
        QVERIFY(signedIn.wait(60000));
        QVERIFY(vm.isSignedIn());
        QCOMPARE(vm.userEmail(), std::optional(QStringLiteral("restored@example.com")));

        // Sign-out and the storing of new tokens show on the model as soon as each awaited call
        // returns.
        quillora::test::await(session.signOut());
        QVERIFY(!vm.isSignedIn());
        QCOMPARE(vm.userEmail(), std::nullopt);

        quillora::test::await(session.storeTokens(token(QStringLiteral("ann@example.com")), QStringLiteral("refresh")));
        QVERIFY(vm.isSignedIn());
        QCOMPARE(vm.userEmail(), std::optional(QStringLiteral("ann@example.com")));

        // With the model gone, signing out must still work on the session alone.
        rig.vm.reset();
        quillora::test::await(session.signOut());
        QVERIFY(!session.isSignedIn());
        // Resets KeychainService's default store at the end so later tests do not see this one.
        KeychainService::setDefaultStore(nullptr);
    }

    void openAccountPage()
    {
        Rig rig;
        SettingsViewModel &vm = rig.make();
        UrlCatcher browser;
        vm.openAccountPage();
        // Exactly one URL must be opened: the account site joined with /account, with a path of
        // exactly /account.
        QCOMPARE(browser.urls,
                 QList<QUrl>{ServiceEndpoints::join(ServiceEndpoints::accountSite(), QStringLiteral("/account"))});
        QCOMPARE(browser.urls.value(0).path(), QStringLiteral("/account"));
    }
};

QTEST_MAIN(TestSettingsViewModel)
#include "tst_settingsviewmodel.moc"
