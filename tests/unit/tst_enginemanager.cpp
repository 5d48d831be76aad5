/*
 * Unit tests for TranscriptionEngineManager and OpenAITranscriptionEngine. Each test builds,
 * through makeRig, a manager over two fake cloud engines and an OnDeviceTranscriptionEngine whose
 * speech factory is fake. The manager reads its choice from a per-test settings file and reads
 * keys through a fake secret store. The tests check that the stored choice is read but not
 * rewritten, that on-device preparation is started, deduplicated and turned into state on failure,
 * and how currentEngine picks between on-device, the personal OpenAI key and the other cloud
 * service, including when the keyring fails. init must run before makeRig, which hands the manager
 * a reference to m_defaults.
 */
#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/openai/OpenAIService.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"
#include "services/transcription/OpenAITranscriptionEngine.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "services/transcription/TranscriptionError.h"

#include "FakeSecretStore.h"
#include "FakeSpeechEngineFactory.h"
#include "FakeTranscriptionEngine.h"
#include "HttpTestServer.h"
#include "MemoryLogSink.h"
#include "ErrorOf.h"
#include "TaskOutcome.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {
using Kind = OnDeviceEngineState::Kind;

// Holds raw pointers into engines that the manager owns, so they are only valid while manager
// lives.
struct Rig {
    FakeTranscriptionEngine *openAI = nullptr;
    FakeTranscriptionEngine *cloud = nullptr;
    FakeSpeechEngineFactory *factory = nullptr;
    std::unique_ptr<TranscriptionEngineManager> manager;
};
} // namespace

class TestEngineManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void restoresTheChoice_data();
    void restoresTheChoice();
    void changingTheChoice();
    void preparationRunsOnceAtATime();
    void failedPreparationBecomesState();
    void routing_data();
    void routing();
    void openAIAdapterWithoutKeyMakesNoRequest();
    void openAIAdapterReadsTheKeyAgainOnlyAfterARefusal_data();
    void openAIAdapterReadsTheKeyAgainOnlyAfterARefusal();

private:
    // A given gate is handed to the factory so a preparation can be held in downloading until
    // gate->open() is called.
    Rig makeRig(std::shared_ptr<Gate> gate = {});

    // One directory serves every test function, so init deletes the settings file instead of
    // relying on a fresh directory.
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    // Tests steer the keyring through this object, by inserting items or making every call fail.
    std::shared_ptr<FakeSecretStore> m_store;
};

void TestEngineManager::init()
{
    QVERIFY(m_dir.isValid());
    // Starts each test from empty settings, since e.json would otherwise carry the previous test's
    // choice.
    QFile::remove(m_dir.filePath(QStringLiteral("e.json")));
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("e.json")));
    m_store = installFakeSecretStore();
    // This flag lives in the standard defaults, not in m_defaults, so it must be cleared here or a
    // routing row's value would leak into the next test.
    UserDefaults::standard().remove(QStringLiteral("usePersonalApiKey"));
    // Log-line counts below must only see lines written by the current test.
    sharedLogSink().clear();
}

void TestEngineManager::cleanup()
{
    // Each Rig is a local of its test function, so its manager, which holds a reference to these
    // defaults, is already gone.
    m_defaults.reset();
}

Rig TestEngineManager::makeRig(std::shared_ptr<Gate> gate)
{
    Rig rig;
    auto factory = std::make_unique<FakeSpeechEngineFactory>();
    factory->gate = std::move(gate);
    rig.factory = factory.get();
    auto openAI = std::make_unique<FakeTranscriptionEngine>(QStringLiteral("OpenAI"));
    auto cloud = std::make_unique<FakeTranscriptionEngine>(QStringLiteral("CloudService"));
    rig.openAI = openAI.get();
    rig.cloud = cloud.get();
    // Brace initialisation is positional, so the OpenAI engine, the on-device engine and the other
    // cloud engine must stay in this order.
    TranscriptionEngineManager::Engines engines{std::move(openAI),
                                                std::make_unique<OnDeviceTranscriptionEngine>(std::move(factory)),
                                                std::move(cloud)};
    rig.manager = std::make_unique<TranscriptionEngineManager>(std::move(engines), *m_defaults,
                                                               std::make_shared<KeychainService>());
    return rig;
}

void TestEngineManager::restoresTheChoice_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("cloud");
    // Only the exact lowercase "cloud" selects Cloud; an absent, capitalised, unknown or
    // non-string value falls back to OnDevice.
    QTest::newRow("absent") << QVariant() << false;
    QTest::newRow("onDevice") << QVariant(QStringLiteral("onDevice")) << false;
    QTest::newRow("cloud") << QVariant(QStringLiteral("cloud")) << true;
    QTest::newRow("capitalised Cloud") << QVariant(QStringLiteral("Cloud")) << false;
    QTest::newRow("openai") << QVariant(QStringLiteral("openai")) << false;
    QTest::newRow("not a string") << QVariant(true) << false;
}

void TestEngineManager::restoresTheChoice()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, cloud);
    // An absent row leaves the key unset rather than storing an invalid QVariant.
    if (stored.isValid())
        m_defaults->setValue(QStringLiteral("transcriptionEngine"), stored);
    Rig rig = makeRig();
    // The spy is created after construction, so the zero count at the end checks that the
    // preparation which follows creation emits no engineTypeChanged.
    QSignalSpy changes(rig.manager.get(), &TranscriptionEngineManager::engineTypeChanged);
    QCOMPARE(rig.manager->engineType(), cloud ? TranscriptionEngineType::Cloud : TranscriptionEngineType::OnDevice);
    // Still idle right after creation even when on-device is chosen, so preparation starts later,
    // from the event loop.
    QCOMPARE(rig.manager->onDeviceState(), OnDeviceEngineState::idle());
    // Nothing is written back at creation.
    QCOMPARE(m_defaults->value(QStringLiteral("transcriptionEngine")), stored);
    if (cloud) {
        // Gives any deferred preparation time to start; an idle state and an untouched factory
        // show that none did.
        QTest::qWait(50);
        QCOMPARE(rig.manager->onDeviceState(), OnDeviceEngineState::idle());
        QVERIFY(rig.factory->configurations.isEmpty());
    } else {
        QTRY_COMPARE(rig.manager->onDeviceState(), OnDeviceEngineState::ready());
        QCOMPARE(rig.factory->configurations.size(), 1);
        // The manager's own lines, among the engine's.
        const QStringList lines = sharedLogSink().messages().filter(QStringLiteral("on-device engine"), Qt::CaseInsensitive);
        // Exactly two: the start line (⬇️) and the success line (✅).
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(0).startsWith(QStringLiteral("⬇️ ")));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("✅ ")));
    }
    QCOMPARE(changes.size(), 0);
}

void TestEngineManager::changingTheChoice()
{
    m_defaults->setValue(QStringLiteral("transcriptionEngine"), QStringLiteral("cloud"));
    Rig rig = makeRig();
    TranscriptionEngineManager &manager = *rig.manager;

    // The same value: nothing stored, nothing started.
    m_defaults->remove(QStringLiteral("transcriptionEngine"));
    manager.setEngineType(TranscriptionEngineType::Cloud);
    QVERIFY(!m_defaults->contains(QStringLiteral("transcriptionEngine")));

    manager.setEngineType(TranscriptionEngineType::OnDevice);
    QCOMPARE(m_defaults->stringValue(QStringLiteral("transcriptionEngine")), QStringLiteral("onDevice"));
    QTRY_COMPARE(manager.onDeviceState(), OnDeviceEngineState::ready());
    QCOMPARE(rig.factory->configurations.size(), 1);

    // Away and back while ready: stored, no new preparation, and cloud never unloads.
    manager.setEngineType(TranscriptionEngineType::Cloud);
    QCOMPARE(m_defaults->stringValue(QStringLiteral("transcriptionEngine")), QStringLiteral("cloud"));
    // Switching to cloud leaves the on-device model loaded.
    QVERIFY(manager.onDeviceEngine().isLoaded());
    manager.setEngineType(TranscriptionEngineType::OnDevice);
    // Gives a needless re-preparation time to start; the count staying at 1 shows none did.
    QTest::qWait(50);
    QCOMPARE(rig.factory->configurations.size(), 1);

    // From the error state a switch back prepares again.
    manager.setEngineType(TranscriptionEngineType::Cloud);
    // Forcing the error state and unloading reproduces an earlier failed preparation, after which
    // switching back prepares again, so the count becomes 2.
    manager.setOnDeviceState(OnDeviceEngineState::error(QStringLiteral("earlier failure")));
    manager.onDeviceEngine().unload();
    manager.setEngineType(TranscriptionEngineType::OnDevice);
    QTRY_COMPARE(manager.onDeviceState(), OnDeviceEngineState::ready());
    QCOMPARE(rig.factory->configurations.size(), 2);
}

void TestEngineManager::preparationRunsOnceAtATime()
{
    auto gate = std::make_shared<Gate>();
    m_defaults->setValue(QStringLiteral("transcriptionEngine"), QStringLiteral("cloud"));
    Rig rig = makeRig(gate);
    auto first = TaskOutcome<>::start(rig.manager->prepareModel());
    // The state is already downloading before the gate opens, which is what makes the second
    // request below a no-op.
    QCOMPARE(rig.manager->onDeviceState(), OnDeviceEngineState::downloading());
    // A second request while downloading returns at once and changes nothing.
    auto second = TaskOutcome<>::start(rig.manager->prepareModel());
    QVERIFY(second->isDone());
    QVERIFY(!first->isDone());
    gate->open();
    QVERIFY(first->wait());
    QCOMPARE(rig.manager->onDeviceState(), OnDeviceEngineState::ready());
    QCOMPARE(rig.factory->configurations.size(), 1);
    // Ready: nothing more to do.
    auto third = TaskOutcome<>::start(rig.manager->prepareModel());
    QVERIFY(third->isDone());
    QCOMPARE(rig.factory->configurations.size(), 1);
}

void TestEngineManager::failedPreparationBecomesState()
{
    m_defaults->setValue(QStringLiteral("transcriptionEngine"), QStringLiteral("cloud"));
    Rig rig = makeRig();
    // Every later engine creation throws, so the next preparation fails inside the manager.
    rig.factory->create = []() -> std::shared_ptr<FakeSpeechEngine> { throw TranscriptionError::transcriptionFailed(QStringLiteral("the model could not be loaded")); };
    sharedLogSink().clear();
    auto run = TaskOutcome<>::start(rig.manager->prepareModel());
    QVERIFY(run->wait());
    // prepareModel finishes normally; the thrown error turns into an Error state carrying its
    // description.
    QVERIFY(run->succeeded()); // never thrown
    QCOMPARE(rig.manager->onDeviceState().kind(), Kind::Error);
    const QString message = TranscriptionError::transcriptionFailed(QStringLiteral("the model could not be loaded")).errorDescription();
    QCOMPARE(rig.manager->onDeviceState().message(), message);
    QList<MemoryLogSink::Line> lines;
    for (const auto &line : sharedLogSink().lines()) {
        if (line.message.contains(QStringLiteral("on-device engine"), Qt::CaseInsensitive))
            lines.append(line);
    }
    // The start line and the failure line; the failure is logged at error level.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(levelName(lines.at(1).level), QStringLiteral("error"));
    QVERIFY(lines.at(1).message.startsWith(QStringLiteral("❌ ")));
    QVERIFY(lines.at(1).message.endsWith(QStringLiteral("preparation failed: ") + message));
}

void TestEngineManager::routing_data()
{
    QTest::addColumn<QString>("choice");
    // An invalid QVariant means no key is stored; otherwise its string is saved.
    QTest::addColumn<QVariant>("key"); // invalid: none stored
    QTest::addColumn<QVariant>("usePersonal");
    // The keyring's answer to every call once the key is stored but not yet read by this
    // process (0: it answers); "keyring error" below: the choice fails with that error.
    QTest::addColumn<qint32>("keyring");
    QTest::addColumn<QString>("engine");
    const QVariant none;
    const QVariant key(QStringLiteral("sk-test"));
    QTest::newRow("on-device with a key") << "onDevice" << key << none << 0 << "On-Device";
    QTest::newRow("cloud, no key") << "cloud" << none << none << 0 << "CloudService";
    QTest::newRow("cloud, key in use") << "cloud" << key << none << 0 << "OpenAI";
    QTest::newRow("cloud, key switched off") << "cloud" << key << QVariant(false) << 0 << "CloudService";
    // A switch value that is not a Bool does not turn the key off, so OpenAI is used.
    QTest::newRow("cloud, key, switch not a Bool") << "cloud" << key << QVariant(QStringLiteral("no")) << 0 << "OpenAI";
    QTest::newRow("cloud, empty key counts as none") << "cloud" << QVariant(QString()) << none << 0 << "CloudService";
    // Never the other service in place of the user's own key on a guess.
    QTest::newRow("cloud, key, keyring locked") << "cloud" << key << none << SecretStatus::KeyringLocked << "keyring error";
    QTest::newRow("cloud, key, keyring gone") << "cloud" << key << none << SecretStatus::KeyringUnavailable << "keyring error";
    // Even with no key stored, an unreadable keyring fails the choice instead of falling back to
    // CloudService.
    QTest::newRow("cloud, no key, keyring gone") << "cloud" << none << none << SecretStatus::KeyringUnavailable
                                                 << "keyring error";
    // The on-device choice never consults the keyring, so the failing store has no effect.
    QTest::newRow("on-device, keyring locked") << "onDevice" << key << none << SecretStatus::KeyringLocked << "On-Device";
}

void TestEngineManager::routing()
{
    QFETCH(QString, choice);
    QFETCH(QVariant, key);
    QFETCH(QVariant, usePersonal);
    QFETCH(qint32, keyring);
    QFETCH(QString, engine);
    m_defaults->setValue(QStringLiteral("transcriptionEngine"), choice);
    if (key.isValid())
        quillora::test::await(KeychainService().save(key.toString()));
    if (usePersonal.isValid())
        UserDefaults::standard().setValue(QStringLiteral("usePersonalApiKey"), usePersonal);
    if (keyring != 0) {
        // forget makes the next read go to the store, which from here on fails every call with the
        // row's status.
        KeychainService().forget();
        m_store->failEveryCallWith = keyring;
    }
    Rig rig = makeRig();
    if (engine == QLatin1String("keyring error")) {
        // errorOf captures the KeychainError thrown while awaiting currentEngine.
        const auto error = errorOf<KeychainError>([&] { quillora::test::await(rig.manager->currentEngine()); });
        QVERIFY(error);
        QCOMPARE(error->errorCase(), KeychainError::Case::UnableToRetrieve);
        // Both the locked and the unavailable rows expect isKeyringUnavailable to be true.
        QVERIFY(error->isKeyringUnavailable());
        return;
    }
    TranscriptionEngine *const current = quillora::test::await(rig.manager->currentEngine());
    const QString name = current->displayName();
    // The on-device engine is matched by identity against the manager's instance instead of by its
    // display name.
    if (engine == QLatin1String("On-Device"))
        QCOMPARE(current, static_cast<TranscriptionEngine *>(&rig.manager->onDeviceEngine()));
    else
        QCOMPARE(name, engine);
}

void TestEngineManager::openAIAdapterWithoutKeyMakesNoRequest()
{
    auto keychain = std::make_shared<KeychainService>();
    // The adapter is built on its own, without a manager.
    OpenAITranscriptionEngine adapter(keychain);
    const QString noKey = TranscriptionError::noApiKey().errorDescription();

    // Nothing stored, then an empty key, then a keyring that cannot be read: that one says
    // so, since a key may well be stored.
    for (int round = 0; round < 3; ++round) {
        if (round == 1)
            quillora::test::await(keychain->save(QString()));
        if (round == 2) {
            m_store->failEveryCallWith = SecretStatus::KeyringUnavailable;
            // forget after the failure is set, so round 2 reads from the failing store.
            keychain->forget();
        }
        auto outcome = TaskOutcome<TranscriptionResult>::start(
            adapter.transcribe(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("a.m4a"))), 1.0, std::nullopt));
        QVERIFY(outcome->wait());
        // Rounds 0 and 1 give noApiKey; round 2 gives the keyring error. Both are about the key,
        // not the audio file.
        QCOMPARE(outcome->errorText(),
                 round < 2 ? noKey : KeychainError::unableToRetrieve(SecretStatus::KeyringUnavailable).errorDescription());
    }
}

void TestEngineManager::openAIAdapterReadsTheKeyAgainOnlyAfterARefusal_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("nextKey");
    // Only 401 makes the next call read the key again; 400 and 429 keep the key already read.
    QTest::newRow("401: read again") << 401 << QByteArray("sk-new");
    QTest::newRow("400: kept") << 400 << QByteArray("sk-old");
    QTest::newRow("429: kept") << 429 << QByteArray("sk-old");
}

// The key is read from the keyring once and kept; an answer that refuses it (401) sends the
// next dictation back to the keyring, where the user may have put a new one meanwhile.
void TestEngineManager::openAIAdapterReadsTheKeyAgainOnlyAfterARefusal()
{
    QFETCH(int, status);
    QFETCH(QByteArray, nextKey);
    HttpTestServer server;
    // Points the adapter at the local server; the setting is removed at the end so later tests use
    // the normal origin.
    UserDefaults::standard().setValue(QStringLiteral("openAIOrigin"), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    const QByteArray path = "/v1/audio/transcriptions";
    // Every request gets this status with an error body, so each transcription fails.
    server.setResponse(path, HttpTestServer::Response::json(status, R"({"error":{"message":"no"}})"));
    // The same service and account pair that KeychainService reads.
    const FakeSecretStore::Key item{KeychainService::service(), KeychainService::account()};
    m_store->items.insert(item, "sk-old");
    QFile audio(m_dir.filePath(QStringLiteral("a.m4a")));
    QVERIFY(audio.open(QIODevice::WriteOnly));
    audio.write("audio");
    audio.close();
    OpenAITranscriptionEngine adapter(std::make_shared<KeychainService>());

    // A QVERIFY failure inside the lambda returns from the lambda, not from the test, but the
    // failure is still recorded.
    const auto transcribe = [&] {
        auto outcome = TaskOutcome<TranscriptionResult>::start(adapter.transcribe(QUrl::fromLocalFile(audio.fileName()), 1.0, std::nullopt));
        QVERIFY(outcome->wait());
        QVERIFY(!outcome->succeeded());
    };
    transcribe();
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().last().header("Authorization"), QByteArray("Bearer sk-old"));
    // Replaced outside this process.
    m_store->items.insert(item, "sk-new");
    transcribe();
    QCOMPARE(server.requests().size(), 2);
    // After 401 the new key is sent; after 400 or 429 the old one is sent again.
    QCOMPARE(server.requests().last().header("Authorization"), "Bearer " + nextKey);
    UserDefaults::standard().remove(QStringLiteral("openAIOrigin"));
}

// A QCoreApplication without GUI supplies the event loop that QTRY_COMPARE, qWait and the signal
// spy need.
QTEST_GUILESS_MAIN(TestEngineManager)
#include "tst_enginemanager.moc"
