// The Secret Service backend against a real gnome-keyring. Runs only inside
// scripts/with-keyring.sh: a private session bus and a throwaway keyring.

#include "ErrorOf.h"
#include "MissingComponent.h"
#include "platform/linux/secret/LibsecretStore.h"
#include "services/account/KeychainService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;

namespace {

constexpr std::chrono::seconds callTimeout{10};
const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString keychainService = QStringLiteral("com.quillora.apikey");
using Attributes = QMap<QString, QString>;

QDeadlineTimer deadline()
{
    return QDeadlineTimer(callTimeout);
}

QDBusInterface secretService()
{
    return QDBusInterface(secretsName, QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"));
}

// The object paths of the items so named, locked or not, as the service itself lists them;
// none when the service does not answer.
std::optional<QStringList> itemPaths(const QString &service, const QString &account)
{
    QDBusInterface secrets = secretService();
    const QDBusMessage reply =
        secrets.call(QStringLiteral("SearchItems"), QVariant::fromValue(Attributes{{QStringLiteral("service"), service},
                                                                                  {QStringLiteral("account"), account}}));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return std::nullopt;
    QStringList paths;
    for (int list = 0; list < 2; ++list) {
        for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(list)))
            paths << path.path();
    }
    paths.sort();
    return paths;
}

int itemsOnBus(const QString &service, const QString &account)
{
    const std::optional<QStringList> paths = itemPaths(service, account);
    return paths ? int(paths->size()) : -1;
}

// Runs secret-tool (libsecret's own command-line client) with `input` on its standard input;
// its standard output, or none when it failed.
std::optional<QString> secretTool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForStarted())
        return std::nullopt;
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The attributes that name an item of the keychain on secret-tool's command line.
QStringList itemAttributes(const QString &account)
{
    return {QStringLiteral("xdg:schema"), QStringLiteral("com.quillora.GenericPassword"), QStringLiteral("service"),
            keychainService,              QStringLiteral("account"),                      account};
}

// Bytes valgrind counts as lost (definitely and indirectly) when `probeArguments` of the probe
// have run; none when it could not tell.
std::optional<qint64> bytesLostByProbe(const QStringList &probeArguments)
{
    QProcess valgrind;
    valgrind.setProcessChannelMode(QProcess::MergedChannels);
    valgrind.start(QStringLiteral("valgrind"),
                   QStringList{QStringLiteral("--leak-check=summary"), QStringLiteral(SECRETSTORE_PROBE)} + probeArguments);
    if (!valgrind.waitForFinished(180000) || valgrind.exitCode() != 0) {
        valgrind.kill();
        valgrind.waitForFinished();
        return std::nullopt;
    }
    const QString report = QString::fromUtf8(valgrind.readAll());
    qint64 lost = 0;
    int found = 0;
    static const QRegularExpression lostLine(QStringLiteral(R"((definitely|indirectly) lost: ([\d,]+) bytes)"));
    for (auto match = lostLine.globalMatch(report); match.hasNext(); ++found)
        lost += match.next().captured(2).remove(QLatin1Char(',')).toLongLong();
    // No leak summary at all when nothing was allocated and left: then nothing was lost.
    if (found == 0 && !report.contains(QStringLiteral("All heap blocks were freed")))
        return std::nullopt;
    return lost;
}

QStringList runProbe(const QProcessEnvironment &environment, int callTimeoutMs)
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(SECRETSTORE_PROBE), {QString::number(callTimeoutMs)});
    if (!probe.waitForFinished(30000)) {
        probe.kill();
        probe.waitForFinished();
        return {QStringLiteral("hung")};
    }
    return QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestLibsecretStore : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<LibsecretStore> m_store = std::make_shared<LibsecretStore>();
    KeychainService m_keychain{m_store, callTimeout};

private Q_SLOTS:
    void initTestCase()
    {
        // Never the user's own keyring: only the private one the wrapper made.
        if (qEnvironmentVariable("QUILLORA_PRIVATE_KEYRING") != QLatin1String("1"))
            QUILLORA_MISSING_COMPONENT("needs scripts/with-keyring.sh (a private bus with a throwaway keyring)");
        const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(!bus.isEmpty());
        QVERIFY2(bus != qEnvironmentVariable("QUILLORA_OUTER_BUS"), "the test must run on its own bus");
        qDBusRegisterMetaType<Attributes>();
        QVERIFY2(QDBusConnection::sessionBus().interface()->isServiceRegistered(secretsName), "no Secret Service on the private bus");
    }

    // The status contract that the unit tests' fake store reproduces.
    void storeStatusContract()
    {
        const QString account = QStringLiteral("contract");
        QCOMPARE(m_store->search(keychainService, account, deadline()).status, SecretStatus::ItemNotFound);
        QCOMPARE(m_store->update(keychainService, account, "v0", deadline()), SecretStatus::ItemNotFound);
        QCOMPARE(itemsOnBus(keychainService, account), 0);
        QCOMPARE(m_store->remove(keychainService, account, deadline()), SecretStatus::ItemNotFound);

        QCOMPARE(m_store->add(keychainService, account, "v1", deadline()), SecretStatus::Success);
        QCOMPARE(m_store->add(keychainService, account, "v2", deadline()), SecretStatus::DuplicateItem);
        SecretStore::SearchResult found = m_store->search(keychainService, account, deadline());
        QCOMPARE(found.status, SecretStatus::Success);
        QCOMPARE(found.data, std::optional<QByteArray>("v1"));

        QCOMPARE(m_store->update(keychainService, account, "v3", deadline()), SecretStatus::Success);
        QCOMPARE(m_store->search(keychainService, account, deadline()).data, std::optional<QByteArray>("v3"));
        QCOMPARE(itemsOnBus(keychainService, account), 1);

        QCOMPARE(m_store->remove(keychainService, account, deadline()), SecretStatus::Success);
        QCOMPARE(itemsOnBus(keychainService, account), 0);
        QCOMPARE(m_store->search(keychainService, account, deadline()).status, SecretStatus::ItemNotFound);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("key"); // empty: the OpenAI key's item
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("openai") << QString() << QStringLiteral("sk-proj-first") << QStringLiteral("sk-proj-second");
        QTest::newRow("access token") << QStringLiteral("auth_access_token") << QStringLiteral("eyJhbGciOi.first")
                                      << QStringLiteral("eyJhbGciOi.second");
        QTest::newRow("non-latin and emoji") << QStringLiteral("utf8") << QStringLiteral("ключ-密钥-🔑")
                                             << QStringLiteral("e\u0301a\u0308 ✓");
        QTest::newRow("empty, then a value") << QStringLiteral("empty") << QString() << QStringLiteral("x");
        QTest::newRow("embedded NUL and newline") << QStringLiteral("binary") << QString::fromUtf16(u"a\0b\nc", 5)
                                                  << QStringLiteral("\uFEFFbom");
    }
    void roundTrip()
    {
        QFETCH(QString, key);
        QFETCH(QString, first);
        QFETCH(QString, second);
        const QString account = key.isEmpty() ? KeychainService::account() : key;
        const auto save = [&](const QString &value) { key.isEmpty() ? m_keychain.save(value) : m_keychain.save(value, key); };
        const auto retrieve = [&] { return key.isEmpty() ? m_keychain.retrieve() : m_keychain.retrieve(key); };

        save(first);
        QCOMPARE(retrieve(), first);
        save(second);
        QCOMPARE(retrieve(), second);
        QCOMPARE(itemsOnBus(keychainService, account), 1);
        // Another instance sees the same items.
        QCOMPARE(KeychainService(m_store, callTimeout).retrieve(account), second);

        key.isEmpty() ? m_keychain.deleteItem() : m_keychain.deleteItem(key);
        QCOMPARE(itemsOnBus(keychainService, account), 0);
        const auto error = quillora::test::errorOf<KeychainError>(retrieve);
        QVERIFY(error);
        QCOMPARE(error->status(), std::optional<qint32>(SecretStatus::ItemNotFound));
    }

    void missingItem()
    {
        const auto error = quillora::test::errorOf<KeychainError>([&] { m_keychain.retrieve(QStringLiteral("never_saved")); });
        QVERIFY(error);
        QCOMPARE(error->errorCase(), KeychainError::Case::UnableToRetrieve);
        QCOMPARE(error->status(), std::optional<qint32>(-25300));
        QVERIFY(error->errorDescription().endsWith(QStringLiteral("(status: -25300)")));
        // Deleting what does not exist succeeds.
        m_keychain.deleteItem(QStringLiteral("never_saved"));
    }

    // An item kept in another collection than the default one (another keyring, or one a
    // previous version or the user put there) is the item: a save replaces its value where it
    // is, and the next retrieve reads the new value.
    void itemInAnotherCollection_data()
    {
        QTest::addColumn<bool>("alsoInDefault");
        QTest::newRow("only in another collection") << false;
        QTest::newRow("in the default collection and another") << true;
    }
    void itemInAnotherCollection()
    {
        QFETCH(bool, alsoInDefault);
        const QString account = QStringLiteral("elsewhere");
        if (alsoInDefault)
            QCOMPARE(m_store->add(keychainService, account, "old in default", deadline()), SecretStatus::Success);
        // gnome-keyring's "session" collection: always there, unlocked, never the default.
        QVERIFY(secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=old"), QStringLiteral("--collection=session")}
                               + itemAttributes(account),
                           "old in session"));
        const std::optional<QStringList> before = itemPaths(keychainService, account);
        QVERIFY(before);
        QCOMPARE(before->size(), alsoInDefault ? 2 : 1);
        QCOMPARE(before->filter(QStringLiteral("/collection/session/")).size(), 1);

        m_keychain.save(QStringLiteral("new"), account);

        QCOMPARE(m_keychain.retrieve(account), QStringLiteral("new"));
        // Replaced in place, not added beside: every item so named holds the new value,
        // whichever a reader finds first.
        QCOMPARE(itemPaths(keychainService, account), before);
        const std::optional<QString> listed =
            secretTool(QStringList{QStringLiteral("search"), QStringLiteral("--all")} + itemAttributes(account));
        QVERIFY(listed);
        QCOMPARE(listed->count(QStringLiteral("secret = new\n")), int(before->size()));

        m_keychain.deleteItem(account);
        QCOMPARE(itemsOnBus(keychainService, account), 0);
    }

    // Every call of an operation runs within the operation's deadline: one made after it
    // answers at once that the keyring is unavailable, and touches nothing.
    void callAfterTheDeadline()
    {
        const QString account = QStringLiteral("late");
        const QString absent = QStringLiteral("late-absent");
        QCOMPARE(m_store->add(keychainService, account, "kept", deadline()), SecretStatus::Success);
        const QDeadlineTimer passed(0);
        QVERIFY(passed.hasExpired());

        QCOMPARE(m_store->add(keychainService, absent, "new", passed), SecretStatus::KeyringUnavailable);
        QCOMPARE(m_store->update(keychainService, account, "changed", passed), SecretStatus::KeyringUnavailable);
        QCOMPARE(m_store->search(keychainService, account, passed).status, SecretStatus::KeyringUnavailable);
        QCOMPARE(m_store->remove(keychainService, account, passed), SecretStatus::KeyringUnavailable);

        QCOMPARE(itemsOnBus(keychainService, absent), 0);
        QCOMPARE(m_store->search(keychainService, account, deadline()).data, std::optional<QByteArray>("kept"));
        QCOMPARE(m_store->remove(keychainService, account, deadline()), SecretStatus::Success);
    }

    // Every call frees what it took: the bytes lost by the end do not grow with the number of
    // calls (each round saves a new item, replaces it, reads it and deletes it).
    void noMemoryLostPerCall()
    {
#if defined(__SANITIZE_ADDRESS__)
        // valgrind cannot run a sanitized program; in that build LeakSanitizer checks the
        // probe and this process for leaks at exit instead.
        QSKIP("sanitizer build: leaks are LeakSanitizer's here");
#endif
        if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty())
            QSKIP("needs valgrind (scripts/setup.sh --tests installs it)");
        const QString timeout = QString::number(std::chrono::milliseconds(callTimeout).count());
        const std::optional<qint64> fewRounds = bytesLostByProbe({timeout, QStringLiteral("1")});
        const std::optional<qint64> manyRounds = bytesLostByProbe({timeout, QStringLiteral("8")});
        QVERIFY(fewRounds);
        QVERIFY(manyRounds);
        QCOMPARE(*manyRounds, *fewRounds);
    }

    void otherServicesAreLeftAlone()
    {
        const QString otherService = QStringLiteral("org.example.other");
        QCOMPARE(m_store->add(otherService, KeychainService::account(), "foreign", deadline()), SecretStatus::Success);
        m_keychain.save(QStringLiteral("mine"));
        m_keychain.deleteItem();
        QCOMPARE(m_store->search(otherService, KeychainService::account(), deadline()).data, std::optional<QByteArray>("foreign"));
        QVERIFY(!m_keychain.shouldUsePersonalAPIKey());
        QCOMPARE(m_store->remove(otherService, KeychainService::account(), deadline()), SecretStatus::Success);
    }

    // Without a usable Secret Service every operation fails with the keyring-unavailable status
    // (delete included: nothing was deleted), never with "not found", and never hangs: a
    // service that does not answer is given up at the call's deadline.
    void unavailableWithoutSecretService_data()
    {
        QTest::addColumn<int>("bus"); // 0: none, 1: without a Secret Service, 2: with one that never answers
        QTest::addColumn<int>("callTimeoutMs");
        // Deadlines no refusal comes near: a call that waited one out would show.
        QTest::newRow("no session bus") << 0 << 20000;
        QTest::newRow("bus without a Secret Service") << 1 << 20000;
        QTest::newRow("Secret Service that never answers") << 2 << 400;
    }
    void unavailableWithoutSecretService()
    {
        QFETCH(int, bus);
        QFETCH(int, callTimeoutMs);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString address = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("absent-bus"));
        QProcess daemon;
        if (bus > 0) {
            // A bus of its own: no service directories, so nothing can be started on demand.
            QFile config(dir.filePath(QStringLiteral("bus.conf")));
            QVERIFY(config.open(QIODevice::WriteOnly));
            const QString busConfig = QStringLiteral("<busconfig>\n"
                                                     "  <type>session</type>\n"
                                                     "  <listen>unix:path=%1</listen>\n"
                                                     "  <auth>EXTERNAL</auth>\n"
                                                     "  <policy context='default'>\n"
                                                     "    <allow send_destination='*' eavesdrop='true'/>\n"
                                                     "    <allow eavesdrop='true'/>\n"
                                                     "    <allow own='*'/>\n"
                                                     "  </policy>\n"
                                                     "</busconfig>\n")
                                          .arg(dir.filePath(QStringLiteral("bus")));
            config.write(busConfig.toUtf8());
            config.close();
            daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                         QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
            QVERIFY(daemon.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 10000);
            address = QString::fromUtf8(daemon.readLine()).trimmed();
        }
        // The silent service: this process owns the name, but its calls are delivered to this
        // thread, which is blocked waiting for the probe, so none is ever answered in time.
        const QString silentConnection = QStringLiteral("silent-secrets");
        QObject silentService;
        if (bus == 2) {
            QDBusConnection connection = QDBusConnection::connectToBus(address, silentConnection);
            QVERIFY2(connection.isConnected(), qPrintable(connection.lastError().message()));
            QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/secrets"), &silentService,
                                              QDBusConnection::ExportAllContents));
            QVERIFY(connection.registerService(secretsName));
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.remove(QStringLiteral("DBUS_STARTER_ADDRESS"));

        QElapsedTimer timer;
        timer.start();
        const QStringList lines = runProbe(environment, callTimeoutMs);
        const qint64 elapsed = timer.elapsed();
        if (bus == 2)
            QDBusConnection::disconnectFromBus(silentConnection);
        if (bus > 0) {
            daemon.terminate();
            daemon.waitForFinished(5000);
        }

        const QStringList expected{
            QStringLiteral("save: Unable to save to keychain: the keyring is unavailable (status: -25291)"),
            QStringLiteral("retrieve: Unable to retrieve from keychain: the keyring is unavailable (status: -25291)"),
            QStringLiteral("delete: Unable to delete from keychain: the keyring is unavailable (status: -25291)"),
            QStringLiteral("shouldUsePersonalAPIKey: false"),
        };
        QCOMPARE(lines, expected);
        if (bus == 2) {
            // Four calls, each of which waited for its deadline.
            QVERIFY2(elapsed >= 4 * callTimeoutMs, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
        } else {
            // Refused at once: not one deadline waited out.
            QVERIFY2(elapsed < callTimeoutMs, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
        }
    }

    // Last: it leaves the keyring locked. Reading, saving and deleting then need the keyring's
    // password; the prompt cannot be shown (the wrapper gives the keyring no display), which
    // the service reports like a dismissed prompt. A stored value must not read as missing,
    // and the item must still be there.
    void lockedKeyring()
    {
        m_keychain.save(QStringLiteral("kept"), QStringLiteral("locked_item"));
        QDBusInterface secrets = secretService();
        const QDBusReply<QDBusObjectPath> collection = secrets.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
        QVERIFY2(collection.isValid(), qPrintable(collection.error().message()));
        const QDBusMessage locked =
            secrets.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{collection.value()}));
        QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));

        // A deadline far beyond what a refused prompt takes, even on a loaded machine.
        KeychainService keychain(std::make_shared<LibsecretStore>(), std::chrono::seconds(60));
        QElapsedTimer timer;
        timer.start();
        const auto retrieveError = quillora::test::errorOf<KeychainError>([&] { keychain.retrieve(QStringLiteral("locked_item")); });
        const auto saveError = quillora::test::errorOf<KeychainError>([&] { keychain.save(QStringLiteral("new"), QStringLiteral("locked_item")); });
        const auto deleteError = quillora::test::errorOf<KeychainError>([&] { keychain.deleteItem(QStringLiteral("locked_item")); });
        const qint64 elapsed = timer.elapsed();

        for (const auto &error : {retrieveError, saveError, deleteError}) {
            QVERIFY(error);
            QVERIFY2(error->isKeyringUnavailable(), qPrintable(error->errorDescription()));
            QVERIFY(error->errorDescription().contains(QStringLiteral("the keyring is unavailable")));
        }
        QCOMPARE(retrieveError->errorCase(), KeychainError::Case::UnableToRetrieve);
        QCOMPARE(saveError->errorCase(), KeychainError::Case::UnableToSave);
        QCOMPARE(deleteError->errorCase(), KeychainError::Case::UnableToDelete);
        QCOMPARE(itemsOnBus(keychainService, QStringLiteral("locked_item")), 1);
        // A failed prompt ends each call at once, not at its deadline.
        QVERIFY2(elapsed < 30000, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
    }
};

QTEST_GUILESS_MAIN(TestLibsecretStore)
#include "tst_libsecretstore.moc"
