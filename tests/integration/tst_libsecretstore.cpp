// The Secret Service backend against a real gnome-keyring. Runs only inside
// scripts/with-keyring.sh: a private session bus and a throwaway keyring.

#include "TaskOutcome.h"
#include "ErrorOf.h"
#include "MissingComponent.h"
#include "platform/linux/secret/LibsecretStore.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

// After Qt: Xlib's macros clash with Qt names; its Success with the keychain's status.
#include <X11/Xlib.h>
#undef Success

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

#if !defined(__SANITIZE_ADDRESS__)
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
#endif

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

// The keyring daemon's process as the bus knows it; 0 while nobody owns the name.
uint keyringPid()
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(secretsName);
    return pid.isValid() ? pid.value() : 0;
}

// Ends the running keyring daemon and waits until it has left the bus.
bool stopKeyring()
{
    const uint pid = keyringPid();
    if (pid == 0 || ::kill(pid_t(pid), SIGTERM) != 0)
        return false;
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return QTest::qWaitFor([&] { return !bus->isServiceRegistered(secretsName).value(); }, 20000);
}

// Ends whichever daemon the bus started on demand for the calls made while none ran. That
// start may still be under way, its name not yet owned: a ping, which the bus holds until the
// start has ended, settles it first, so that no daemon comes up after this has returned.
bool stopOnDemandKeyring()
{
    const QDBusMessage ping = QDBusMessage::createMethodCall(secretsName, QStringLiteral("/org/freedesktop/secrets"),
                                                             QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const QDBusMessage answer = QDBusConnection::sessionBus().call(ping, QDBus::Block, 30000);
    if (answer.type() != QDBusMessage::ReplyMessage)
        return false;
    return stopKeyring();
}

// Starts a keyring daemon as the wrapper does (the same keyrings, unlocked with the same
// password) and waits until it owns the name.
bool startKeyring()
{
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start(QStringLiteral("gnome-keyring-daemon"),
                 {QStringLiteral("--daemonize"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!daemon.waitForStarted())
        return false;
    daemon.write(qEnvironmentVariable("KEYRING_PASSWORD", QStringLiteral("probe")).toUtf8());
    daemon.closeWriteChannel();
    if (!daemon.waitForFinished(20000) || daemon.exitCode() != 0)
        return false;
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return QTest::qWaitFor([&] { return bus->isServiceRegistered(secretsName).value(); }, 20000);
}

// Locks the default collection (which needs no prompt).
bool lockDefaultCollection()
{
    QDBusInterface secrets = secretService();
    const QDBusReply<QDBusObjectPath> collection = secrets.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    if (!collection.isValid())
        return false;
    const QDBusMessage locked = secrets.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{collection.value()}));
    return locked.type() == QDBusMessage::ReplyMessage;
}

// Runs xdotool with `arguments`; its output, or none when it failed.
std::optional<QString> xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The window of the keyring's prompter on the display, when one is shown.
std::optional<QString> promptWindow()
{
    const std::optional<QString> found
        = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("gcr-prompter")});
    if (!found || found->isEmpty())
        return std::nullopt;
    return found->split(QLatin1Char('\n')).first();
}

// How a read that has ended ended, for a failure message: a value, or its error's text.
QString outcomeOf(const quillora::test::TaskOutcome<QString> &read)
{
    if (read.succeeded())
        return QStringLiteral("it gave a value");
    return read.errorText().value_or(QStringLiteral("an error without a text"));
}

} // namespace

// Answers a call over the bus on the main thread: proof that the thread is free.
class PingTarget : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quillora.test.Ping")
public Q_SLOTS:
    QString ping() { return QStringLiteral("pong"); }
};

namespace {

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
        const auto save = [&](const QString &value) { key.isEmpty() ? quillora::test::await(m_keychain.save(value)) : quillora::test::await(m_keychain.save(value, key)); };
        // From the keyring itself, not from what this process kept in memory.
        const auto retrieve = [&] {
            m_keychain.forget(account);
            return key.isEmpty() ? quillora::test::await(m_keychain.retrieve()) : quillora::test::await(m_keychain.retrieve(key));
        };

        save(first);
        QCOMPARE(retrieve(), first);
        save(second);
        QCOMPARE(retrieve(), second);
        QCOMPARE(itemsOnBus(keychainService, account), 1);
        // Another instance sees the same items.
        KeychainService other(std::make_shared<LibsecretStore>(), callTimeout);
        QCOMPARE(quillora::test::await(other.retrieve(account)), second);

        key.isEmpty() ? quillora::test::await(m_keychain.deleteItem()) : quillora::test::await(m_keychain.deleteItem(key));
        QCOMPARE(itemsOnBus(keychainService, account), 0);
        const auto error = quillora::test::errorOf<KeychainError>(retrieve);
        QVERIFY(error);
        QCOMPARE(error->status(), std::optional<qint32>(SecretStatus::ItemNotFound));
    }

    void missingItem()
    {
        const auto error = quillora::test::errorOf<KeychainError>([&] { quillora::test::await(m_keychain.retrieve(QStringLiteral("never_saved"))); });
        QVERIFY(error);
        QCOMPARE(error->errorCase(), KeychainError::Case::UnableToRetrieve);
        QCOMPARE(error->status(), std::optional<qint32>(-25300));
        QVERIFY(error->errorDescription().endsWith(QStringLiteral("(status: -25300)")));
        // Deleting what does not exist succeeds.
        quillora::test::await(m_keychain.deleteItem(QStringLiteral("never_saved")));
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

        quillora::test::await(m_keychain.save(QStringLiteral("new"), account));

        m_keychain.forget(account);
        QCOMPARE(quillora::test::await(m_keychain.retrieve(account)), QStringLiteral("new"));
        // Replaced in place, not added beside: every item so named holds the new value,
        // whichever a reader finds first.
        QCOMPARE(itemPaths(keychainService, account), before);
        const std::optional<QString> listed =
            secretTool(QStringList{QStringLiteral("search"), QStringLiteral("--all")} + itemAttributes(account));
        QVERIFY(listed);
        QCOMPARE(listed->count(QStringLiteral("secret = new\n")), int(before->size()));

        quillora::test::await(m_keychain.deleteItem(account));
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
        const QString timeout = QString::number(std::chrono::milliseconds(callTimeout).count());
#if defined(__SANITIZE_ADDRESS__)
        // valgrind cannot run a sanitized program. There LeakSanitizer counts at the probe's
        // exit, and any block lost, but for the system libraries' own (the suppressions),
        // ends it with a non-zero status.
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(SECRETSTORE_PROBE), {timeout, QStringLiteral("8")});
        QVERIFY(probe.waitForFinished(180000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 8 * 4 + 1);
        for (const QString &line : lines.first(8 * 4))
            QVERIFY2(line.endsWith(QStringLiteral(": ok")), qPrintable(line));
        QCOMPARE(lines.last(), QStringLiteral("rounds: 8"));
#else
        if (QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty())
            QUILLORA_MISSING_COMPONENT("valgrind (scripts/setup.sh --tests)");
        const std::optional<qint64> fewRounds = bytesLostByProbe({timeout, QStringLiteral("1")});
        const std::optional<qint64> manyRounds = bytesLostByProbe({timeout, QStringLiteral("8")});
        QVERIFY(fewRounds);
        QVERIFY(manyRounds);
        QCOMPARE(*manyRounds, *fewRounds);
#endif
    }

    void otherServicesAreLeftAlone()
    {
        const QString otherService = QStringLiteral("org.example.other");
        QCOMPARE(m_store->add(otherService, KeychainService::account(), "foreign", deadline()), SecretStatus::Success);
        quillora::test::await(m_keychain.save(QStringLiteral("mine")));
        quillora::test::await(m_keychain.deleteItem());
        QCOMPARE(m_store->search(otherService, KeychainService::account(), deadline()).data, std::optional<QByteArray>("foreign"));
        QVERIFY(!quillora::test::await(m_keychain.shouldUsePersonalAPIKey()));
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
            // Whether a key is stored is not known: the keyring's error, not "no key".
            QStringLiteral("shouldUsePersonalAPIKey: Unable to retrieve from keychain: the keyring is unavailable (status: -25291)"),
            QStringLiteral("personal key: false"),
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


    // The keyring daemon is restarted while the app runs: the next save, retrieve and delete
    // reach the new one instead of failing for good on the one that is gone.
    void daemonRestartedMidRun()
    {
        const QString account = QStringLiteral("restart_item");
        quillora::test::await(m_keychain.save(QStringLiteral("before"), account));
        m_keychain.forget(account);
        QCOMPARE(quillora::test::await(m_keychain.retrieve(account)), QStringLiteral("before"));

        QVERIFY(stopKeyring());
        QVERIFY(startKeyring());

        quillora::test::await(m_keychain.save(QStringLiteral("after"), account));
        m_keychain.forget(account);
        QCOMPARE(quillora::test::await(m_keychain.retrieve(account)), QStringLiteral("after"));
        quillora::test::await(m_keychain.deleteItem(account));
        QCOMPARE(itemsOnBus(keychainService, account), 0);
    }

    // The daemon dies and no one starts it again (only the bus, on demand, which brings the
    // keyring up locked, with no display for its prompt): every operation fails soon and says
    // the keyring is unavailable, and the stored tokens are still there once it is back.
    void daemonGoneForGood()
    {
        const QString access = QLatin1String(SessionManager::accessTokenKey);
        const QString refresh = QLatin1String(SessionManager::refreshTokenKey);
        quillora::test::await(m_keychain.save(QStringLiteral("access-kept"), access));
        quillora::test::await(m_keychain.save(QStringLiteral("refresh-kept"), refresh));
        m_keychain.forget(access);
        m_keychain.forget(refresh);

        QVERIFY(stopKeyring());
        QElapsedTimer timer;
        timer.start();
        const auto retrieveError
            = quillora::test::errorOf<KeychainError>([&] { quillora::test::await(m_keychain.retrieve(access)); });
        const auto saveError = quillora::test::errorOf<KeychainError>(
            [&] { quillora::test::await(m_keychain.save(QStringLiteral("new"), refresh)); });
        const auto deleteError
            = quillora::test::errorOf<KeychainError>([&] { quillora::test::await(m_keychain.deleteItem(access)); });
        const qint64 elapsed = timer.elapsed();
        for (const auto &error : {retrieveError, saveError, deleteError}) {
            QVERIFY(error);
            QVERIFY2(error->isKeyringUnavailable(), qPrintable(error->errorDescription()));
        }
        // Within the operations' own time limits, not hung.
        QVERIFY2(elapsed < 3 * std::chrono::milliseconds(callTimeout).count(), qPrintable(QString::number(elapsed)));

        // Whatever the bus started in its place goes; the keyring comes back unlocked.
        QVERIFY(stopOnDemandKeyring());
        QVERIFY(startKeyring());
        QCOMPARE(quillora::test::await(m_keychain.retrieve(access)), QStringLiteral("access-kept"));
        QCOMPARE(quillora::test::await(m_keychain.retrieve(refresh)), QStringLiteral("refresh-kept"));
        quillora::test::await(m_keychain.deleteItem(access));
        quillora::test::await(m_keychain.deleteItem(refresh));
    }

    // It leaves the keyring locked. Reading, saving and deleting then need the keyring's
    // password; the prompt cannot be shown (the wrapper gives the keyring no display), which
    // the service reports like a dismissed prompt. A stored value must not read as missing,
    // and the item must still be there.
    void lockedKeyring()
    {
        quillora::test::await(m_keychain.save(QStringLiteral("kept"), QStringLiteral("locked_item")));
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
        const auto retrieveError = quillora::test::errorOf<KeychainError>([&] { quillora::test::await(keychain.retrieve(QStringLiteral("locked_item"))); });
        const auto saveError = quillora::test::errorOf<KeychainError>([&] { quillora::test::await(keychain.save(QStringLiteral("new"), QStringLiteral("locked_item"))); });
        const auto deleteError = quillora::test::errorOf<KeychainError>([&] { quillora::test::await(keychain.deleteItem(QStringLiteral("locked_item"))); });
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

    // Last: it puts up the keyring's real unlock prompt on the test's display. The prompt is
    // the user's to answer: the app keeps running (a timer on the main thread ticks, a call
    // over the bus is answered), the prompt is not dismissed when the operation's time limit
    // passes, another read meanwhile fails at once as "keyring locked", and the read that
    // asked ends with the value once the user has typed the password.
    void unlockPromptIsTheUsers()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QUILLORA_MISSING_COMPONENT("needs an X display for the keyring's prompter (scripts/test-env.sh)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QUILLORA_MISSING_COMPONENT("needs xdotool (scripts/setup.sh --tests installs it)");
        // A desktop's X server always has clients (its window manager, its panel). This test has
        // no window, and a server whose last client leaves resets, refusing whoever connects
        // meanwhile: the prompter, started on demand just after an xdotool run has ended. This
        // connection stands for the desktop's.
        Display *const desktop = XOpenDisplay(nullptr);
        QVERIFY(desktop);
        const auto closeDesktop = qScopeGuard([desktop] { XCloseDisplay(desktop); });
        // The keyring unlocked again (the test before locked it).
        QVERIFY(stopKeyring());
        QVERIFY(startKeyring());
        // The wrapper keeps the display from the keyring; this test gives it one, so that the
        // prompter (started by the bus on demand) shows its window there.
        QDBusInterface bus(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                           QStringLiteral("org.freedesktop.DBus"));
        const QDBusMessage updated = bus.call(QStringLiteral("UpdateActivationEnvironment"),
                                              QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY")}}));
        QVERIFY2(updated.type() == QDBusMessage::ReplyMessage, qPrintable(updated.errorMessage()));

        const QString account = QStringLiteral("prompted_item");
        const QString other = QStringLiteral("other_locked_item");
        quillora::test::await(m_keychain.save(QStringLiteral("behind the prompt"), account));
        quillora::test::await(m_keychain.save(QStringLiteral("other"), other));
        QVERIFY(lockDefaultCollection());
        const uint daemon = keyringPid();

        // A time limit far below how long the user takes.
        const std::chrono::milliseconds shortLimit{1500};
        KeychainService keychain(std::make_shared<LibsecretStore>(), shortLimit);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(50);
        const auto read = quillora::test::TaskOutcome<QString>::start(keychain.retrieve(account));

        std::optional<QString> window;
        // The prompter is a GTK program started on demand: on two busy cores it has taken
        // longer than 30 s to show. A read that ends first has nothing left to show.
        const bool settled = QTest::qWaitFor([&] { return (window = promptWindow()).has_value() || read->isDone(); }, 90000);
        QVERIFY2(settled && window, qPrintable(read->isDone() ? QStringLiteral("the read ended without a prompt: ") + outcomeOf(*read)
                                                   : QStringLiteral("no prompt window while the read waits")));
        QVERIFY(!read->isDone());

        // The main thread answers the bus while the prompt is up.
        PingTarget target;
        QVERIFY(QDBusConnection::sessionBus().registerObject(QStringLiteral("/ping"), &target, QDBusConnection::ExportAllSlots));
        QProcess ping;
        ping.start(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                 QStringLiteral("--dest=") + QDBusConnection::sessionBus().baseService(),
                                                 QStringLiteral("/ping"), QStringLiteral("com.quillora.test.Ping.ping")});
        QVERIFY(QTest::qWaitFor([&] { return ping.state() == QProcess::NotRunning; }, 10000));
        QVERIFY2(ping.readAllStandardOutput().contains("pong"), "the main thread did not answer the bus");

        // Another read that needs the keyring unlocked fails at once, and says why.
        KeychainService dictation(std::make_shared<LibsecretStore>(), shortLimit);
        const auto locked = quillora::test::errorOf<KeychainError>([&] { quillora::test::await(dictation.retrieve(other)); });
        QVERIFY(locked);
        QCOMPARE(locked->status(), std::optional<qint32>(SecretStatus::KeyringLocked));
        QVERIFY2(locked->errorDescription().contains(QStringLiteral("the keyring is locked")), qPrintable(locked->errorDescription()));

        // Well past the time limit: still waiting for the user, the prompt still up, the daemon alive.
        const int ticksBefore = ticks;
        QTest::qWait(int(shortLimit.count()) * 2);
        QVERIFY(ticks > ticksBefore);
        QVERIFY(!read->isDone());
        QCOMPARE(promptWindow(), window);
        QCOMPARE(keyringPid(), daemon);

        // The user types the password.
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *window}));
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                         qEnvironmentVariable("KEYRING_PASSWORD", QStringLiteral("probe"))}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QVERIFY(read->wait(30000));
        QCOMPARE(read->value(), QStringLiteral("behind the prompt"));
        QVERIFY(QTest::qWaitFor([&] { return !promptWindow(); }, 10000));
        quillora::test::await(m_keychain.deleteItem(account));
        quillora::test::await(m_keychain.deleteItem(other));
    }
};

QTEST_GUILESS_MAIN(TestLibsecretStore)
#include "tst_libsecretstore.moc"
