// Qt Multimedia's PulseAudio engine tears its context down at exit without its threaded
// loop's lock. A preloaded slowdown of the loop thread's cleanup makes the race show in
// most runs of a probe linked with Qt Multimedia alone; the same probe linked with the
// platform library, which takes the lock for it, must never abort. Needs the PulseAudio
// of scripts/test-env.sh (PULSE_SERVER).
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

namespace {
// A function known to live in this executable, to tell where a symbol was found.
void programMarker() {}
} // namespace

class tst_PulseExit final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void teardownAtExit_data();
    void teardownAtExit();
    void programExportsTheLockedCalls_data();
    void programExportsTheLockedCalls();
    void callerHoldingTheLockMayTearDown();
};

void tst_PulseExit::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run inside scripts/test-env.sh");
}

void tst_PulseExit::teardownAtExit_data()
{
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("guarded");
    QTest::newRow("Qt Multimedia alone") << QStringLiteral(PULSE_EXIT_PROBE_PLAIN) << false;
    QTest::newRow("with the platform library") << QStringLiteral(PULSE_EXIT_PROBE) << true;
}

void tst_PulseExit::teardownAtExit()
{
    QFETCH(QString, probe);
    QFETCH(bool, guarded);
    // The unlocked teardown shows in a few runs of 40 on a busy machine: the probe without
    // the lock runs until its first abort (at most 200 runs), the one with it 40 times.
    const int runs = guarded ? 40 : 200;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PULSE_EXIT_SLOWDOWN));
    // In the sanitizer build the preloaded slowdown comes before the sanitizer's runtime.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));

    int aborted = 0;
    QByteArray firstAbort;
    int ran = 0;
    for (; ran < runs && (guarded || aborted == 0); ++ran) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(probe, {});
        QVERIFY2(process.waitForFinished(30000), "probe did not end");
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        // Every run reached the engine: it listed the server's inputs before exiting.
        QVERIFY2(out.startsWith("inputs "), (out + err).constData());
        QVERIFY2(!out.startsWith("inputs 0"), "the probe saw no input on the test server");
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            ++aborted;
            if (firstAbort.isEmpty())
                firstAbort = err;
        }
    }
    qInfo("%d of %d runs aborted", aborted, ran);
    if (guarded)
        QVERIFY2(aborted == 0, firstAbort.constData());
    else
        QVERIFY2(aborted > 0, "the slowdown no longer shows the unlocked teardown");
}

void tst_PulseExit::programExportsTheLockedCalls_data()
{
    QTest::addColumn<QByteArray>("symbol");
    for (const char *symbol : {"pa_context_disconnect", "pa_context_unref", "pa_context_new",
                               "pa_context_new_with_proplist", "pa_threaded_mainloop_get_api",
                               "pa_threaded_mainloop_free"})
        QTest::newRow(symbol) << QByteArray(symbol);
}

// Qt Multimedia resolves these names in the global scope: they must be the program's own.
void tst_PulseExit::programExportsTheLockedCalls()
{
    QFETCH(QByteArray, symbol);
    void *const found = dlsym(RTLD_DEFAULT, symbol.constData());
    QVERIFY(found);
    Dl_info foundIn{};
    QVERIFY(dladdr(found, &foundIn));
    Dl_info program{};
    QVERIFY(dladdr(reinterpret_cast<void *>(&programMarker), &program));
    QCOMPARE(QByteArray(foundIn.dli_fname), QByteArray(program.dli_fname));
}

namespace {
void signalLoop(pa_context *, void *loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
}
} // namespace

// The lock is recursive: a caller that already holds it (as libraries that do their
// teardown correctly do) is not deadlocked by the program taking it again.
void tst_PulseExit::callerHoldingTheLockMayTearDown()
{
    pa_threaded_mainloop *const loop = pa_threaded_mainloop_new();
    QVERIFY(loop);
    pa_context *const context = pa_context_new(pa_threaded_mainloop_get_api(loop), "tst_pulseexit");
    QVERIFY(context);
    pa_context_set_state_callback(context, signalLoop, loop);
    pa_threaded_mainloop_lock(loop);
    QCOMPARE(pa_threaded_mainloop_start(loop), 0);
    QCOMPARE(pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr), 0);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            break;
        pa_threaded_mainloop_wait(loop);
    }
    const pa_context_state_t reached = pa_context_get_state(context);
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    QCOMPARE(reached, PA_CONTEXT_READY);
}

QTEST_GUILESS_MAIN(tst_PulseExit)
#include "tst_pulseexit.moc"
