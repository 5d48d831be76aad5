#include "foundation/UserDefaults.h"
#include "platform/linux/canberra/CanberraSoundPlayer.h"
#include "services/audio/SoundService.h"
#include "services/search/PerplexityService.h"

#include "MemoryLogSink.h"
#include "XdgOpenStandIn.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {
// The event ids of our sink inputs on the PulseAudio server the test talks to.
QSet<QString> playingEventIds()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    pactl.waitForFinished(10000);
    QSet<QString> ids;
    static const QRegularExpression eventId(QStringLiteral("event\\.id = \"([^\"]+)\""));
    auto matches = eventId.globalMatch(QString::fromUtf8(pactl.readAllStandardOutput()));
    while (matches.hasNext())
        ids.insert(matches.next().captured(1));
    return ids;
}

// Polls the server until `eventId` plays, collecting every id seen meanwhile; false when it
// never does (a hang guard, not a time window).
bool waitUntilPlaying(const QString &eventId, QSet<QString> &seen)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        seen |= playingEventIds();
        if (seen.contains(eventId))
            return true;
        QTest::qWait(10);
    }
    return false;
}
} // namespace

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
    QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the private PulseAudio of scripts/test-env.sh");
    QVERIFY(m_dir.isValid());
}

void TestSoundAndSearchReal::soundsPlayThroughTheAudioServer()
{
    UserDefaults defaults(m_dir.filePath(QStringLiteral("sounds.json")));
    SoundService sounds(std::make_unique<CanberraSoundPlayer>(), defaults);

    defaults.setValue(QStringLiteral("soundEnabled"), false);
    sounds.playStartSound();
    defaults.setValue(QStringLiteral("soundEnabled"), true);
    sounds.playErrorSound();

    QSet<QString> seen;
    QVERIFY2(waitUntilPlaying(QStringLiteral("dialog-error"), seen), "the error sound never reached the server");
    // Sounds play in order: had the switched-off start sound been sent, it would have come first.
    QVERIFY(!seen.contains(QStringLiteral("device-added")));

    sounds.playEndSound();
    QVERIFY2(waitUntilPlaying(QStringLiteral("audio-volume-change"), seen), "the end sound never reached the server");
    QVERIFY(sharedLogSink().messages().isEmpty());
}

void TestSoundAndSearchReal::noAudioServerIsSilentAndLoggedOnce()
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/quillora-test/native");
    UserDefaults defaults(m_dir.filePath(QStringLiteral("noserver.json")));
    SoundService sounds(std::make_unique<CanberraSoundPlayer>(), defaults);
    sharedLogSink().clear();
    sounds.playStartSound();
    sounds.playEndSound();
    sounds.playErrorSound();
    QTRY_VERIFY_WITH_TIMEOUT(!sharedLogSink().messages().isEmpty(), 30000);
    // Let the two later sounds fail too before counting the lines.
    sounds.playStartSound();
    QTest::qWait(200);
    const QStringList lines = sharedLogSink().messages();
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
    QCOMPARE(opened.readAll(), QByteArray("https://www.perplexity.ai/search?q=C%2B%2B%20%26%20Rust"));
}

QTEST_MAIN(TestSoundAndSearchReal)
#include "tst_soundandsearch_real.moc"
