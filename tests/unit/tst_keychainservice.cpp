/*
 * Tests KeychainService against an in-memory FakeSecretStore whose items are keyed by a service
 * name and an account. init() builds a fresh store and a service over it, and cleanup() drops both
 * and clears any installed default store. Operations return tasks that await() runs to completion,
 * and errorOf yields the KeychainError a call ended with, empty when it succeeded. The cases cover
 * round trips of unusual text, the status handling of save, retrieve and delete, one time limit
 * per operation, a read cache shared by instances over one store, store calls off the main thread,
 * and error texts.
 */
#include "ErrorOf.h"
#include "FakeSecretStore.h"
#include "TaskOutcome.h"
#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTimer>
#include <QTest>

using namespace quillora;
using namespace std::chrono_literals;
using quillora::test::FakeSecretStore;
using quillora::test::await;

namespace {

// The defaults entry that shouldUsePersonalAPIKey consults. init() removes it, so each test starts
// with it absent.
const QString usePersonalApiKey = QStringLiteral("usePersonalApiKey");

// Every item in these tests lives under the service "com.quillora.apikey", so only the account
// varies. Calls without a key use the account "openai".
FakeSecretStore::Key item(const QString &account)
{
    return {QStringLiteral("com.quillora.apikey"), account};
}

} // namespace

class TestKeychainService : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeSecretStore> m_store;
    // Kept optional so a test can rebuild it with a time limit, or destroy it while a call is
    // still waiting.
    std::optional<KeychainService> m_keychain;

private Q_SLOTS:
    void initTestCase()
    {
        // The defaults file goes to a test location, never the user's settings.
        QStandardPaths::setTestModeEnabled(true);
    }
    void init()
    {
        m_store = std::make_shared<FakeSecretStore>();
        // The service shares ownership of the store, so the test can still inspect and steer the
        // fake after building it.
        m_keychain.emplace(m_store);
        UserDefaults::standard().remove(usePersonalApiKey);
    }
    void cleanup()
    {
        m_keychain.reset();
        m_store.reset();
        // Undoes installFakeSecretStore, so a default-constructed service in a later test does not
        // find this test's fake.
        KeychainService::setDefaultStore(nullptr);
    }

    void saveThenRetrieve_data()
    {
        QTest::addColumn<QString>("key"); // empty: the operations without a key
        QTest::addColumn<QString>("value");
        // Each value runs twice, once through the keyless overloads and once under an explicit
        // account, which gives sixteen rows.
        const QList<QPair<const char *, QString>> values{
            {"ascii", QStringLiteral("sk-proj-abc123")},
            {"empty", QString()},
            {"non-latin and emoji", QStringLiteral("ключ-密钥-🔑")},
            {"combining marks", QStringLiteral("e\u0301a\u0308")},
            {"newline and tab", QStringLiteral("a\nb\tc")},
            {"embedded NUL", QString::fromUtf16(u"a\0b", 3)},
            {"leading byte-order mark", QStringLiteral("\uFEFFtoken")},
            {"long JWT-sized", QString(4096, QLatin1Char('x'))},
        };
        for (const auto &[name, value] : values) {
            QTest::addRow("openai, %s", name) << QString() << value;
            QTest::addRow("keyed, %s", name) << QStringLiteral("auth_access_token") << value;
        }
    }
    void saveThenRetrieve()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        // An empty key picks the overloads without a key, which must land on the "openai" account.
        if (key.isEmpty())
            await(m_keychain->save(value));
        else
            await(m_keychain->save(value, key));

        const QString account = key.isEmpty() ? QStringLiteral("openai") : key;
        // Exactly one item exists, and it holds the value's UTF-8 bytes, so even an embedded NUL
        // or a byte-order mark survives unchanged.
        QCOMPARE(m_store->items.keys(), QList{item(account)});
        QCOMPARE(m_store->items.value(item(account)), value.toUtf8());
        QCOMPARE(key.isEmpty() ? await(m_keychain->retrieve()) : await(m_keychain->retrieve(key)), value);
    }

    void savingTwiceKeepsOneItemWithTheSecondValue()
    {
        await(m_keychain->save(QStringLiteral("first")));
        await(m_keychain->save(QStringLiteral("second")));
        // Two saves to one account leave one item, not two.
        QCOMPARE(m_store->items.size(), 1);
        QCOMPARE(await(m_keychain->retrieve()), QStringLiteral("second"));
        // The old item is replaced in place, never deleted first.
        QVERIFY(m_store->calls.filter(QStringLiteral("remove")).isEmpty());
    }

    void failedSaveKeepsThePreviousValue_data()
    {
        QTest::addColumn<bool>("hadValue");
        // With an existing item the save goes through update, and without one through add, so each
        // row fails the call its case reaches.
        QTest::addColumn<bool>("failUpdate"); // else the add fails
        QTest::addColumn<int>("status");
        QTest::newRow("update fails, keyring unavailable") << true << true << int(SecretStatus::KeyringUnavailable);
        QTest::newRow("update fails, other status") << true << true << -34;
        // Even an update that reports a missing item is a failed save carrying that status, not a
        // reason to add.
        QTest::newRow("update finds no item") << true << true << int(SecretStatus::ItemNotFound);
        QTest::newRow("add fails, keyring unavailable") << false << false << int(SecretStatus::KeyringUnavailable);
        QTest::newRow("add fails, other status") << false << false << -34;
    }
    void failedSaveKeepsThePreviousValue()
    {
        QFETCH(bool, hadValue);
        QFETCH(bool, failUpdate);
        QFETCH(int, status);
        if (hadValue)
            await(m_keychain->save(QStringLiteral("old")));
        (failUpdate ? m_store->nextUpdateStatus : m_store->nextAddStatus) = status;

        const auto error = quillora::test::errorOf<KeychainError>([&] { await(m_keychain->save(QStringLiteral("new"))); });
        QVERIFY(error);
        QCOMPARE(error->errorCase(), KeychainError::Case::UnableToSave);
        // The store's status passes through unchanged: a row with -34 gets a KeychainError whose
        // status is -34.
        QCOMPARE(error->status(), std::optional<qint32>(status));
        if (hadValue)
            QCOMPARE(await(m_keychain->retrieve()), QStringLiteral("old"));
        else
            QVERIFY(m_store->items.isEmpty());
    }

    // A slow keyring holds a save for one time limit in all, not for one per call into the
    // store: the update that follows the add gets what the add left of it.
    void slowKeyringGetsOneTimeLimitPerOperation()
    {
        // Example: the limit is 1000 ms and each store call takes 600 ms. The add uses 600 ms, so
        // the update gets 400 ms, runs out and is reported as keyring unavailable.
        m_keychain.emplace(m_store, 1000ms);
        await(m_keychain->save(QStringLiteral("old")));
        m_store->calls.clear();
        m_store->callDuration = 600ms;

        const auto error = quillora::test::errorOf<KeychainError>([&] { await(m_keychain->save(QStringLiteral("new"))); });

        QVERIFY(error);
        QCOMPARE(error->errorCase(), KeychainError::Case::UnableToSave);
        QVERIFY2(error->isKeyringUnavailable(), qPrintable(error->errorDescription()));
        QCOMPARE(m_store->calls, (QStringList{QStringLiteral("add com.quillora.apikey/openai"),
                                              QStringLiteral("update com.quillora.apikey/openai")}));
        m_store->callDuration = 0ms;
        // The timed-out update left the old value in place.
        QCOMPARE(await(m_keychain->retrieve()), QStringLiteral("old"));
        // Each operation starts with a time limit of its own (the read goes to the store).
        m_keychain->forget();
        m_store->callDuration = 600ms;
        QCOMPARE(await(m_keychain->retrieve()), QStringLiteral("old"));
    }

    void retrieveFailures_data()
    {
        // A null array inserts nothing, which differs from storing empty bytes.
        QTest::addColumn<QByteArray>("stored"); // null: nothing stored
        QTest::addColumn<int>("forcedStatus");  // 0: none
        QTest::addColumn<bool>("noData");
        QTest::addColumn<int>("expectedCase");
        QTest::addColumn<QString>("expectedDescription");
        const int retrieveCase = int(KeychainError::Case::UnableToRetrieve);
        const int invalidCase = int(KeychainError::Case::InvalidData);
        const QString invalid = QStringLiteral("Invalid data in keychain");
        // With nothing stored the store's own status reaches the description.
        QTest::newRow("never saved") << QByteArray() << 0 << false << retrieveCase
                                     << QStringLiteral("Unable to retrieve from keychain (status: -25300)");
        QTest::newRow("keyring unavailable, value stored")
            << QByteArray("sk") << int(SecretStatus::KeyringUnavailable) << false << retrieveCase
            << QStringLiteral("Unable to retrieve from keychain: the keyring is unavailable (status: -25291)");
        QTest::newRow("other status") << QByteArray("sk") << -128 << false << retrieveCase
                                      << QStringLiteral("Unable to retrieve from keychain (status: -128)");
        // A successful search that returns no data is InvalidData, not a retrieve failure.
        QTest::newRow("success without data") << QByteArray("sk") << 0 << true << invalidCase << invalid;
        // Each of these byte sequences is malformed UTF-8, including overlong forms and encoded
        // surrogates, and every one must surface as InvalidData rather than as text that was
        // decoded loosely.
        QTest::newRow("invalid byte") << QByteArray("sk-\xff") << 0 << false << invalidCase << invalid;
        QTest::newRow("truncated sequence") << QByteArray("sk-\xe2\x82") << 0 << false << invalidCase << invalid;
        QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf") << 0 << false << invalidCase << invalid;
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << 0 << false << invalidCase << invalid;
        QTest::newRow("lone continuation byte") << QByteArray("\x80sk") << 0 << false << invalidCase << invalid;
    }
    void retrieveFailures()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, forcedStatus);
        QFETCH(bool, noData);
        QFETCH(int, expectedCase);
        QFETCH(QString, expectedDescription);
        if (!stored.isNull())
            m_store->items.insert(item(QStringLiteral("openai")), stored);
        if (forcedStatus != 0)
            m_store->nextSearchStatus = forcedStatus;
        m_store->nextSearchHasNoData = noData;

        const auto error = quillora::test::errorOf<KeychainError>([&] { await(m_keychain->retrieve()); });
        QVERIFY(error);
        QCOMPARE(int(error->errorCase()), expectedCase);
        QCOMPARE(error->errorDescription(), expectedDescription);
    }

    void deleteStatuses_data()
    {
        QTest::addColumn<bool>("stored");
        // A forced status replaces the store's own answer to the remove call.
        QTest::addColumn<int>("forcedStatus"); // 0: the store's own answer
        QTest::addColumn<QString>("expectedDescription"); // empty: succeeds
        QTest::newRow("existing item") << true << 0 << QString();
        // Deleting an item that does not exist counts as success, and so does the InvalidOwnerEdit
        // status.
        QTest::newRow("missing item") << false << 0 << QString();
        QTest::newRow("invalid owner edit") << true << int(SecretStatus::InvalidOwnerEdit) << QString();
        QTest::newRow("keyring unavailable") << true << int(SecretStatus::KeyringUnavailable)
                                             << QStringLiteral("Unable to delete from keychain: the keyring is unavailable (status: -25291)");
        QTest::newRow("other status") << true << -61 << QStringLiteral("Unable to delete from keychain (status: -61)");
    }
    void deleteStatuses()
    {
        QFETCH(bool, stored);
        QFETCH(int, forcedStatus);
        QFETCH(QString, expectedDescription);
        if (stored)
            await(m_keychain->save(QStringLiteral("sk")));
        if (forcedStatus != 0)
            m_store->nextRemoveStatus = forcedStatus;

        const auto error = quillora::test::errorOf<KeychainError>([&] { await(m_keychain->deleteItem()); });
        if (expectedDescription.isEmpty()) {
            QVERIFY2(!error, error ? qPrintable(error->errorDescription()) : "");
        } else {
            QVERIFY(error);
            QCOMPARE(error->errorCase(), KeychainError::Case::UnableToDelete);
            QCOMPARE(error->errorDescription(), expectedDescription);
        }
        // With a forced status the fake's item may still be present, so emptiness is only checked
        // when the store answered for itself.
        if (forcedStatus == 0)
            QVERIFY(m_store->items.isEmpty());
    }

    // Items differ by account under one service, and deleting one account leaves the others
    // readable.
    void itemsAreNamedByServiceAndAccount()
    {
        await(m_keychain->save(QStringLiteral("sk")));
        await(m_keychain->save(QStringLiteral("access"), QStringLiteral("auth_access_token")));
        await(m_keychain->save(QStringLiteral("refresh"), QStringLiteral("auth_refresh_token")));
        QCOMPARE(m_store->items.size(), 3);
        QCOMPARE(m_store->items.value(item(QStringLiteral("openai"))), QByteArray("sk"));
        QCOMPARE(m_store->items.value(item(QStringLiteral("auth_access_token"))), QByteArray("access"));

        await(m_keychain->deleteItem(QStringLiteral("auth_access_token")));
        QCOMPARE(await(m_keychain->retrieve()), QStringLiteral("sk"));
        QCOMPARE(await(m_keychain->retrieve(QStringLiteral("auth_refresh_token"))), QStringLiteral("refresh"));
        QVERIFY(quillora::test::errorOf<KeychainError>([&] { await(m_keychain->retrieve(QStringLiteral("auth_access_token"))); }));
        // The same account in another service is another item.
        m_store->items.insert({QStringLiteral("other.service"), QStringLiteral("openai")}, "foreign");
        await(m_keychain->deleteItem());
        QCOMPARE(m_store->items.value({QStringLiteral("other.service"), QStringLiteral("openai")}), QByteArray("foreign"));
    }

    void shouldUsePersonalAPIKey_data()
    {
        QTest::addColumn<QVariant>("storedKey");   // invalid: none stored
        QTest::addColumn<QVariant>("defaultValue"); // invalid: absent
        // SecretStatus values go straight into this qint32 column, and they are also what the fake
        // returns from every call.
        QTest::addColumn<qint32>("unavailable"); // the keyring's answer to every call; 0: it answers
        QTest::addColumn<bool>("expected");      // when it answers
        const QVariant none;
        const QVariant key(QStringLiteral("sk-abc"));
        QTest::newRow("key, no default") << key << none << 0 << true;
        QTest::newRow("key, default true") << key << QVariant(true) << 0 << true;
        QTest::newRow("key, default false") << key << QVariant(false) << 0 << false;
        // An empty stored key still counts as a stored key.
        QTest::newRow("empty key, no default") << QVariant(QString()) << none << 0 << true;
        // Only a real boolean false in the defaults turns the answer off. The text "false" and the
        // number 0 leave it true.
        QTest::newRow("key, default the text false") << key << QVariant(QStringLiteral("false")) << 0 << true;
        QTest::newRow("key, default the number 0") << key << QVariant(0) << 0 << true;
        QTest::newRow("no key, no default") << none << none << 0 << false;
        // With no key stored, the default cannot turn the answer on.
        QTest::newRow("no key, default true") << none << QVariant(true) << 0 << false;
        // Whether a key is stored is not known: the keyring's error, not an answer.
        QTest::newRow("keyring unavailable, default true") << key << QVariant(true) << SecretStatus::KeyringUnavailable << false;
        QTest::newRow("keyring locked, default true") << key << QVariant(true) << SecretStatus::KeyringLocked << false;
        QTest::newRow("keyring locked, no key") << none << none << SecretStatus::KeyringLocked << false;
    }
    void shouldUsePersonalAPIKey()
    {
        QFETCH(QVariant, storedKey);
        QFETCH(QVariant, defaultValue);
        QFETCH(qint32, unavailable);
        QFETCH(bool, expected);
        // Stored by someone else: this process has read nothing of it yet.
        if (storedKey.isValid())
            m_store->items.insert(item(QStringLiteral("openai")), storedKey.toString().toUtf8());
        if (defaultValue.isValid())
            UserDefaults::standard().setValue(usePersonalApiKey, defaultValue);
        if (unavailable != 0) {
            m_store->failEveryCallWith = unavailable;
            const auto error = quillora::test::errorOf<KeychainError>([&] { await(m_keychain->shouldUsePersonalAPIKey()); });
            QVERIFY(error);
            // The keyring's status reaches the caller, and no true or false answer is made up.
            QVERIFY(error->status() == unavailable);
            return;
        }
        QCOMPARE(await(m_keychain->shouldUsePersonalAPIKey()), expected);
    }

    // Both default-constructed instances reach the fake installed here: the second finds the item
    // the first one saved.
    void defaultConstructedServicesUseTheInstalledStore()
    {
        const auto fake = quillora::test::installFakeSecretStore();
        await(KeychainService().save(QStringLiteral("sk"), QStringLiteral("auth_refresh_token")));
        QCOMPARE(fake->items.value(item(QStringLiteral("auth_refresh_token"))), QByteArray("sk"));
        QCOMPARE(await(KeychainService().retrieve(QStringLiteral("auth_refresh_token"))), QStringLiteral("sk"));
    }

    // Every call into the store runs off the main thread, which keeps turning meanwhile: a
    // keyring that takes its time (a prompt) freezes nothing.
    void theStoreIsCalledOffTheMainThread()
    {
        m_store->items.insert(item(QStringLiteral("openai")), "sk");
        m_store->callDuration = 400ms;
        // The 20 ms ticker counts event-loop turns while the 400 ms store call runs. Two or more
        // ticks show the main thread kept running.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(20);
        const auto outcome = quillora::test::TaskOutcome<QString>::start(m_keychain->retrieve());
        // The task must still be pending right after it starts, which shows the call did not
        // finish inline.
        QVERIFY(!outcome->isDone());
        QVERIFY(outcome->wait());
        QCOMPARE(outcome->value(), QStringLiteral("sk"));
        QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));
        QCOMPARE(m_store->callsOnMainThread, 0);
        await(m_keychain->save(QStringLiteral("new")));
        await(m_keychain->deleteItem());
        // The read, the save and the delete make four store calls in all, and none of them runs on
        // the main thread.
        QCOMPARE(m_store->calls.size(), 4);
        QCOMPARE(m_store->callsOnMainThread, 0);
    }

    // A value read or written here is kept in memory, for every instance over the same store:
    // a dictation reads the key once, not once per layer. Saves and deletes here keep it
    // true; forget() sends the next read to the store again.
    void whatWasReadIsKeptInMemory()
    {
        m_store->items.insert(item(QStringLiteral("openai")), "sk-first");
        QCOMPARE(await(m_keychain->retrieve()), QStringLiteral("sk-first"));
        QCOMPARE(await(m_keychain->retrieve()), QStringLiteral("sk-first"));
        QVERIFY(await(m_keychain->shouldUsePersonalAPIKey()));
        KeychainService other(m_store);
        QCOMPARE(await(other.retrieve()), QStringLiteral("sk-first"));
        // Three reads through two instances reach the store only once.
        QCOMPARE(m_store->calls, QStringList{QStringLiteral("search com.quillora.apikey/openai")});

        await(other.save(QStringLiteral("sk-second")));
        m_store->calls.clear();
        // Calls were cleared after the other instance saved. This read and the failed read after
        // the delete add no store calls, so only the remove is listed.
        QCOMPARE(await(m_keychain->retrieve()), QStringLiteral("sk-second"));
        await(m_keychain->deleteItem());
        const auto gone = quillora::test::errorOf<KeychainError>([&] { await(other.retrieve()); });
        QVERIFY(gone);
        // The deleted item reads back from memory as missing, with the not-found status.
        QCOMPARE(gone->status(), std::optional<qint32>(SecretStatus::ItemNotFound));
        QCOMPARE(m_store->calls, QStringList{QStringLiteral("remove com.quillora.apikey/openai")});

        // Changed behind this process's back (another program, a key that was revoked): read
        // again once forgotten.
        m_store->items.insert(item(QStringLiteral("openai")), "sk-third");
        // Forgetting through either instance clears the shared memory, so m_keychain reads the new
        // value from the store.
        other.forget();
        QCOMPARE(await(m_keychain->retrieve()), QStringLiteral("sk-third"));
        // A store of its own is another keyring: nothing is shared with it.
        const auto otherStore = std::make_shared<FakeSecretStore>();
        // A service over another store finds nothing, even though the first store's value is held
        // in memory.
        const auto missing = quillora::test::errorOf<KeychainError>([&] { await(KeychainService(otherStore).retrieve()); });
        QVERIFY(missing);
    }

    // What a failed call says about the item is nothing: it is read from the store next time.
    void failuresAreNotKept_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("keyring unavailable") << int(SecretStatus::KeyringUnavailable);
        QTest::newRow("keyring locked") << int(SecretStatus::KeyringLocked);
    }
    void failuresAreNotKept()
    {
        QFETCH(int, status);
        m_store->items.insert(item(QStringLiteral("openai")), "sk");
        // Only the next search fails, so the retry below reaches the store and finds the item.
        m_store->nextSearchStatus = status;
        const auto error = quillora::test::errorOf<KeychainError>([&] { await(m_keychain->retrieve()); });
        QVERIFY(error);
        QVERIFY(error->isKeyringUnavailable());
        QCOMPARE(await(m_keychain->retrieve()), QStringLiteral("sk"));

        // A failed save leaves nothing in memory that the store does not hold.
        m_store->nextUpdateStatus = status;
        QVERIFY(quillora::test::errorOf<KeychainError>([&] { await(m_keychain->save(QStringLiteral("new"))); }));
        QCOMPARE(await(m_keychain->retrieve()), QStringLiteral("sk"));
    }

    // A call still waiting for the store when its service is destroyed ends at once.
    void destroyedWhileWaiting()
    {
        m_store->items.insert(item(QStringLiteral("openai")), "sk");
        // The store call would take 2000 ms. Destroying the service must end the wait in under
        // 1500 ms, reported as destroyed rather than as a value.
        m_store->callDuration = 2000ms;
        const auto outcome = quillora::test::TaskOutcome<QString>::start(m_keychain->retrieve());
        QElapsedTimer timer;
        timer.start();
        m_keychain.reset();
        QVERIFY(outcome->wait());
        QVERIFY(outcome->wasDestroyed());
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    }

    // Descriptions follow "Unable to <operation> (status: N)". For a locked or unavailable
    // keyring, a reason is inserted before the status, and what() returns the same text as UTF-8.
    void errorDescriptions_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unableToSave") << KeychainError::unableToSave(-25299).errorDescription()
                                      << QStringLiteral("Unable to save to keychain (status: -25299)");
        QTest::newRow("unableToRetrieve") << KeychainError::unableToRetrieve(-25300).errorDescription()
                                          << QStringLiteral("Unable to retrieve from keychain (status: -25300)");
        QTest::newRow("unableToDelete") << KeychainError::unableToDelete(7).errorDescription()
                                        << QStringLiteral("Unable to delete from keychain (status: 7)");
        QTest::newRow("invalidData") << KeychainError::invalidData().errorDescription() << QStringLiteral("Invalid data in keychain");
        QTest::newRow("unableToRetrieve, locked")
            << KeychainError::unableToRetrieve(SecretStatus::KeyringLocked).errorDescription()
            << QStringLiteral("Unable to retrieve from keychain: the keyring is locked (status: -25308)");
        QTest::newRow("unableToSave, unavailable")
            << KeychainError::unableToSave(SecretStatus::KeyringUnavailable).errorDescription()
            << QStringLiteral("Unable to save to keychain: the keyring is unavailable (status: -25291)");
        QTest::newRow("what() matches") << QString::fromUtf8(KeychainError::unableToSave(-1).what())
                                        << QStringLiteral("Unable to save to keychain (status: -1)");
    }
    void errorDescriptions()
    {
        QFETCH(QString, description);
        QFETCH(QString, expected);
        QCOMPARE(description, expected);
    }
};

QTEST_GUILESS_MAIN(TestKeychainService)
#include "tst_keychainservice.moc"
