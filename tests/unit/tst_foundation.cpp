#include "foundation/Async.h"
#include "foundation/NotificationCenter.h"
#include "foundation/QuilloraError.h"
#include "foundation/TextTruncation.h"
#include "foundation/UserDefaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace quillora;
using namespace std::chrono_literals;

// Runs a task to completion on the test's event loop.
template<typename T>
static T runTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

class TestFoundation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void userDefaultsKeepTypesAcrossRestart();
    void userDefaultsWriteReachesFileAtOnce();
    void userDefaultsTypedReaders();
    void truncation_data();
    void truncation();
    void notificationsAreSynchronousAndWeak();
    void notificationHandlerMayRemoveObservers();
    void notificationFromWorkerThreadRunsOnMainThread();
    void sleepRunsFullTimeOrEndsOnCancel();
    void sharedResultReachesEveryWaiter();
    void sharedResultErrorReachesEveryWaiter();
    void sharedResultWaiterLeavesWithoutCancellingOthers();
    void errorKeepsItsTextThroughLayers();
};

void TestFoundation::userDefaultsKeepTypesAcrossRestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillora/settings.json"));
    {
        UserDefaults defaults(path);
        defaults.setValue(QStringLiteral("flag"), true);
        defaults.setValue(QStringLiteral("text"), QStringLiteral("true"));
        defaults.setValue(QStringLiteral("number"), 42);
        defaults.setValue(QStringLiteral("unicode"), QStringLiteral("grüße ✓ 北京"));
        defaults.setValue(QStringLiteral("gone"), 1);
        defaults.remove(QStringLiteral("gone"));
    }
    UserDefaults reloaded(path);
    QCOMPARE(reloaded.value(QStringLiteral("flag")).typeId(), QMetaType::Bool);
    QCOMPARE(reloaded.value(QStringLiteral("flag")).toBool(), true);
    QCOMPARE(reloaded.value(QStringLiteral("text")).typeId(), QMetaType::QString);
    QCOMPARE(reloaded.value(QStringLiteral("text")).toString(), QStringLiteral("true"));
    QCOMPARE(reloaded.value(QStringLiteral("number")).toInt(), 42);
    QCOMPARE(reloaded.value(QStringLiteral("unicode")).toString(), QStringLiteral("grüße ✓ 北京"));
    QVERIFY(!reloaded.contains(QStringLiteral("gone")));
}

void TestFoundation::userDefaultsWriteReachesFileAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    UserDefaults defaults(path);
    defaults.setValue(QStringLiteral("soundEnabled"), false);
    // Read the file behind the object's back, while it is still alive: no deferred write.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    QVERIFY(object.value(QStringLiteral("soundEnabled")).isBool());
    QCOMPARE(object.value(QStringLiteral("soundEnabled")).toBool(), false);

    defaults.remove(QStringLiteral("soundEnabled"));
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!QJsonDocument::fromJson(file.readAll()).object().contains(QStringLiteral("soundEnabled")));
}

void TestFoundation::userDefaultsTypedReaders()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"a": true, "b": "yes", "c": 1, "d": null})");
    file.close();
    UserDefaults defaults(path);
    QCOMPARE(defaults.boolValue(QStringLiteral("a")), std::optional<bool>(true));
    QCOMPARE(defaults.boolValue(QStringLiteral("b")), std::nullopt);
    QCOMPARE(defaults.boolValue(QStringLiteral("c")), std::nullopt);
    QCOMPARE(defaults.boolValue(QStringLiteral("missing")), std::nullopt);
    QCOMPARE(defaults.stringValue(QStringLiteral("b")), std::optional<QString>(QStringLiteral("yes")));
    QCOMPARE(defaults.stringValue(QStringLiteral("c")), std::nullopt);
    QCOMPARE(defaults.stringValue(QStringLiteral("d")), std::nullopt);
}

void TestFoundation::truncation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("characters");
    QTest::addColumn<QString>("truncated");

    const QString fifty(50, QLatin1Char('a'));
    QTest::newRow("exactly the limit") << fifty << 50 << 50 << fifty;
    QTest::newRow("one over") << fifty + QLatin1Char('b') << 50 << 51 << fifty + QStringLiteral("...");
    QTest::newRow("empty") << QString() << 50 << 0 << QString();
    // Surrogate pairs, a flag, a family joined by ZWJ and a combining accent each count once.
    const QString family = QStringLiteral("👨‍👩‍👧");
    const QString flag = QStringLiteral("🇩🇪");
    const QString combining = QStringLiteral("e\u0301");
    QTest::newRow("ZWJ sequence not split") << family + QStringLiteral("x") << 1 << 2 << family + QStringLiteral("...");
    QTest::newRow("flag not split") << flag + flag << 1 << 2 << flag + QStringLiteral("...");
    QTest::newRow("combining mark kept") << combining + combining << 1 << 2 << combining + QStringLiteral("...");
    QTest::newRow("CJK") << QStringLiteral("北京北京") << 4 << 4 << QStringLiteral("北京北京");
}

void TestFoundation::truncation()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(int, characters);
    QFETCH(QString, truncated);
    QCOMPARE(characterCount(text), characters);
    QCOMPARE(truncatedWithEllipsis(text, count), truncated);
    QString expectedPrefix = truncated;
    if (expectedPrefix.endsWith(QStringLiteral("...")) && characters > count)
        expectedPrefix.chop(3);
    QCOMPARE(firstCharacters(text, count), expectedPrefix);
}

void TestFoundation::notificationsAreSynchronousAndWeak()
{
    NotificationCenter center;
    QStringList seen;
    auto *kept = new QObject(this);
    auto *dropped = new QObject(this);
    center.addObserver(kept, QStringLiteral("recordingStateChanged"), [&](const Notification &n) {
        seen << QStringLiteral("kept:") + n.userInfo.value(QStringLiteral("state")).toString();
    });
    center.addObserver(dropped, QStringLiteral("recordingStateChanged"), [&](const Notification &) { seen << QStringLiteral("dropped"); });
    center.addObserver(kept, QStringLiteral("other"), [&](const Notification &) { seen << QStringLiteral("other"); });

    delete dropped;
    center.post(QStringLiteral("recordingStateChanged"), {{QStringLiteral("state"), QStringLiteral("recording")}});
    // Delivered before post() returned, only to the living observer of that name.
    QCOMPARE(seen, QStringList{QStringLiteral("kept:recording")});

    center.removeObservers(kept);
    center.post(QStringLiteral("recordingStateChanged"));
    QCOMPARE(seen.size(), 1);
    delete kept;
}

void TestFoundation::notificationHandlerMayRemoveObservers()
{
    NotificationCenter center;
    QStringList seen;
    QObject receiver;
    NotificationCenter::Token second = 0;
    center.addObserver(&receiver, QStringLiteral("n"), [&](const Notification &) {
        seen << QStringLiteral("first");
        center.removeObserver(second);
        center.addObserver(&receiver, QStringLiteral("n"), [&](const Notification &) { seen << QStringLiteral("late"); });
    });
    second = center.addObserver(&receiver, QStringLiteral("n"), [&](const Notification &) { seen << QStringLiteral("second"); });
    center.post(QStringLiteral("n"));
    QCOMPARE(seen, QStringList{QStringLiteral("first")});
}

void TestFoundation::notificationFromWorkerThreadRunsOnMainThread()
{
    NotificationCenter center;
    QList<QThread *> deliveredOn;
    QObject receiver;
    center.addObserver(&receiver, QStringLiteral("n"), [&](const Notification &n) {
        QCOMPARE(n.userInfo.value(QStringLiteral("from")).toString(), QStringLiteral("worker"));
        deliveredOn << QThread::currentThread();
    });
    std::unique_ptr<QThread> worker(
        QThread::create([&] { center.post(QStringLiteral("n"), {{QStringLiteral("from"), QStringLiteral("worker")}}); }));
    worker->start();
    // The main thread waits for the worker without running its loop: a post that waited for
    // the main thread would never return. The deadline only guards against that hang.
    const bool finished = worker->wait(QDeadlineTimer(30s));
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 60000); // let a stuck poster go before failing
    QVERIFY2(finished, "post() from a worker waited for the busy main thread");
    QVERIFY(deliveredOn.isEmpty());
    QTRY_COMPARE(deliveredOn.size(), 1);
    QCOMPARE(deliveredOn.first(), QThread::currentThread());
}

void TestFoundation::sleepRunsFullTimeOrEndsOnCancel()
{
    QElapsedTimer clock;
    clock.start();
    QVERIFY(runTask(sleepFor(60ms)));
    QVERIFY(clock.elapsed() >= 59);

    CancellationToken token;
    QTimer::singleShot(20ms, [token] { token.cancel(); });
    clock.restart();
    QVERIFY(!runTask(sleepFor(5s, token)));
    QVERIFY(clock.elapsed() < 1000);

    // Already cancelled: no wait at all.
    clock.restart();
    QVERIFY(!runTask(sleepFor(5s, token)));
    QVERIFY(clock.elapsed() < 100);
}

void TestFoundation::sharedResultReachesEveryWaiter()
{
    int runs = 0;
    auto producer = [&]() -> QCoro::Task<QString> {
        ++runs;
        co_await sleepFor(30ms);
        co_return QStringLiteral("token-1");
    };
    auto shared = SharedResult<QString>::fromTask(producer());
    QStringList results;
    auto waiter = [&](std::shared_ptr<SharedResult<QString>> s) -> QCoro::Task<> { results << co_await s->wait(); };
    auto a = waiter(shared);
    auto b = waiter(shared);
    QTRY_COMPARE(results.size(), 2);
    QCOMPARE(results, (QStringList{QStringLiteral("token-1"), QStringLiteral("token-1")}));
    // A waiter arriving after completion gets the stored value at once.
    QCOMPARE(runTask(shared->wait()), QStringLiteral("token-1"));
    QCOMPARE(runs, 1);
}

void TestFoundation::sharedResultErrorReachesEveryWaiter()
{
    auto shared = SharedResult<int>::create();
    QStringList errors;
    auto waiter = [&]() -> QCoro::Task<> {
        try {
            co_await shared->wait();
            errors << QStringLiteral("no error");
        } catch (const QuilloraError &e) {
            errors << e.errorDescription();
        }
    };
    auto a = waiter();
    auto b = waiter();
    QVERIFY(errors.isEmpty());
    shared->setException(std::make_exception_ptr(QuilloraError(QStringLiteral("Unauthorized"))));
    QCOMPARE(errors, (QStringList{QStringLiteral("Unauthorized"), QStringLiteral("Unauthorized")}));
}

void TestFoundation::sharedResultWaiterLeavesWithoutCancellingOthers()
{
    auto shared = SharedResult<int>::create();
    CancellationToken leaving;
    QStringList outcomes;
    auto waiter = [&](CancellationToken token, QString name) -> QCoro::Task<> {
        try {
            const int value = co_await shared->wait(token);
            outcomes << name + QLatin1Char('=') + QString::number(value);
        } catch (const CancelledError &) {
            outcomes << name + QStringLiteral(" cancelled");
        }
    };
    auto a = waiter(leaving, QStringLiteral("a"));
    auto b = waiter({}, QStringLiteral("b"));
    leaving.cancel();
    QCOMPARE(outcomes, QStringList{QStringLiteral("a cancelled")});
    QVERIFY(!shared->isFinished());
    shared->setValue(7);
    QCOMPARE(outcomes, (QStringList{QStringLiteral("a cancelled"), QStringLiteral("b=7")}));
}

void TestFoundation::errorKeepsItsTextThroughLayers()
{
    // An engine wraps nothing: the caller sees the text the service threw.
    struct EngineError final : QuilloraError {
        using QuilloraError::QuilloraError;
    };
    try {
        try {
            throw EngineError(QStringLiteral("Transcription failed: ✗"));
        } catch (const QuilloraError &) {
            throw;
        }
    } catch (const std::exception &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Transcription failed: ✗"));
        QCOMPARE(dynamic_cast<const QuilloraError &>(e).errorDescription(), QStringLiteral("Transcription failed: ✗"));
    }
}

QTEST_GUILESS_MAIN(TestFoundation)
#include "tst_foundation.moc"
