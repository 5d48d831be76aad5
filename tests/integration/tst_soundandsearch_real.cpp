#include "foundation/UserDefaults.h"
#include "platform/linux/canberra/CanberraSoundPlayer.h"
#include "services/audio/SoundService.h"
#include "services/search/PerplexityService.h"

#include "MemoryLogSink.h"
#include "SinkInputEvents.h"
#include "XdgOpenStandIn.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;


class TestSoundAndSearchReal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void soundsPlayThroughTheAudioServer();
    void noAudioServerIsSilentAndLoggedOnce();
    void searchOpensTheDesktopBrowser();

private:
    QTemporaryDir m_dir;
};

void TestSoundAndSearchReal::initTestCase()
{
    // This fails outright, rather than skipping, when PULSE_SERVER is unset.
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the private PulseAudio of scripts/test-env.sh");
    QVERIFY(m_dir.isValid());
}

void TestSoundAndSearchReal::soundsPlayThroughTheAudioServer()
{
    UserDefaults defaults(m_dir.filePath(QStringLiteral("sounds.json")));
    SoundService sounds(std::make_unique<CanberraSoundPlayer>(), defaults);
    const SinkInputEvents server;
    QVERIFY(server.isReady());

    // Switching the setting off just before the start sound and back on before the error sound
    // shows that the setting is read on each play.
    defaults.setValue(QStringLiteral("soundEnabled"), false);
    sounds.playStartSound();
    defaults.setValue(QStringLiteral("soundEnabled"), true);
    sounds.playErrorSound();

    QVERIFY2(server.waitFor(QStringLiteral("dialog-error")), "the error sound never reached the server");
    // Sounds play in order: had the switched-off start sound been sent, it would have come first.
    QCOMPARE(server.missed(), 0);
    QVERIFY(!server.seen().contains(QStringLiteral("device-added")));

    sounds.playEndSound();
    QVERIFY2(server.waitFor(QStringLiteral("audio-volume-change")), "the end sound never reached the server");
    QVERIFY(sharedLogSink().messages().isEmpty());
}

void TestSoundAndSearchReal::noAudioServerIsSilentAndLoggedOnce()
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    // A socket path that cannot exist makes every play fail to connect.
    qputenv("PULSE_SERVER", "unix:/nonexistent/quillora-test/native");
    UserDefaults defaults(m_dir.filePath(QStringLiteral("noserver.json")));
    SoundService sounds(std::make_unique<CanberraSoundPlayer>(), defaults);
    // The log is cleared after the service is built, so only the play failures below are counted.
    sharedLogSink().clear();
    sounds.playStartSound();
    sounds.playEndSound();
    sounds.playErrorSound();
    // This allows up to 30 seconds for the first failure to reach the log.
    QTRY_VERIFY_WITH_TIMEOUT(!sharedLogSink().messages().isEmpty(), 30000);
    // Let the two later sounds fail too before counting the lines.
    sounds.playStartSound();
    QTest::qWait(200);
    const QStringList lines = sharedLogSink().messages();
    // Four failed plays leave one line: the failure is logged once.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("⚠️ Sounds cannot be played: ")), qPrintable(lines.first()));
    qputenv("PULSE_SERVER", server);
}

void TestSoundAndSearchReal::searchOpensTheDesktopBrowser()
{
    const QString bin = m_dir.filePath(QStringLiteral("bin"));
    const QString record = m_dir.filePath(QStringLiteral("opened.txt"));
    QVERIFY(test::installXdgOpenStandIn(bin, record));
    qputenv("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");

    PerplexityService().search(QStringLiteral("C++ & Rust"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
    QFile opened(record);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    // "C++ & Rust" is percent-encoded: each "+" becomes %2B, "&" becomes %26 and each space
    // becomes %20.
    QCOMPARE(opened.readAll(), QByteArray("https://www.perplexity.ai/search?q=C%2B%2B%20%26%20Rust"));
}

QTEST_MAIN(TestSoundAndSearchReal)
#include "tst_soundandsearch_real.moc"
