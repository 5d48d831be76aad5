/*
 * Tests two services. SoundService plays the start, end and error sounds through a fake player and
 * consults the stored soundEnabled setting. PerplexityService turns spoken text into a search URL,
 * opens it and logs what it did. Each test gets a fresh settings file and an empty shared log sink
 * from init(). The fake player is given the theme sound names it may play and records each play
 * with its volume in decibels.
 */
#include <QUrlQuery>
#include "foundation/UserDefaults.h"
#include "services/audio/SoundService.h"
#include "services/search/PerplexityService.h"

#include "FakeEventSoundPlayer.h"
#include "MemoryLogSink.h"
#include "UrlCatcher.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

namespace {
// The theme sound names the fake player treats as available; with all three present, every sound
// can play.
const QSet<QString> AllSounds{QStringLiteral("device-added"), QStringLiteral("audio-volume-change"),
                              QStringLiteral("dialog-error")};

} // namespace

class TestSoundAndSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void soundSetting_data();
    void soundSetting();
    void settingIsReadAtEachPlay();
    void missingThemeSoundStaysSilent();
    void failureIsLoggedOnce();
    void searchURL_data();
    void searchURL();
    void searchOpensTheBrowserAndLogs();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
};

// Each test starts with no stored setting: the previous store is released, its file deleted and a
// new store opened on the same path, and the process-wide log sink is emptied.
void TestSoundAndSearch::init()
{
    QVERIFY(m_dir.isValid());
    m_defaults.reset();
    QFile::remove(m_dir.filePath(QStringLiteral("settings.json")));
    m_defaults = std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("settings.json")));
    sharedLogSink().clear();
}

void TestSoundAndSearch::soundSetting_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("plays");
    // Only a stored boolean false silences the sounds; an absent key, the text "false" and the
    // number 0 all leave them on.
    QTest::newRow("absent") << QVariant() << true;
    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("a text") << QVariant(QStringLiteral("false")) << true;
    QTest::newRow("a number") << QVariant(0) << true;
}

void TestSoundAndSearch::soundSetting()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, plays);
    // A row with an invalid QVariant leaves the key unset.
    if (stored.isValid())
        m_defaults->setValue(QStringLiteral("soundEnabled"), stored);
    auto player = std::make_unique<FakeEventSoundPlayer>(AllSounds);
    // Keeps a reference to the fake before ownership moves into the service; it stays valid for as
    // long as sounds lives.
    FakeEventSoundPlayer &fake = *player;
    SoundService sounds(std::move(player), *m_defaults);
    QCOMPARE(sounds.isEnabled(), plays);
    sounds.playStartSound();
    sounds.playEndSound();
    sounds.playErrorSound();
    if (!plays) {
        QVERIFY(fake.played.isEmpty());
        return;
    }
    // Start, end and error map, in that order, to device-added, audio-volume-change and
    // dialog-error.
    QCOMPARE(fake.playedIds(), (QStringList{QStringLiteral("device-added"), QStringLiteral("audio-volume-change"),
                                            QStringLiteral("dialog-error")}));
    // 0.5 and 0.3 of full scale.
    QCOMPARE(qRound(fake.played.at(0).volumeDb * 100), -602);
    QCOMPARE(qRound(fake.played.at(1).volumeDb * 100), -602);
    // The expected figures are 100 times 20·log10 of the fraction, rounded: 20·log10(0.5) ≈ −6.02
    // gives −602, and 20·log10(0.3) ≈ −10.457 gives −1046.
    QCOMPARE(qRound(fake.played.at(2).volumeDb * 100), -1046);
}

void TestSoundAndSearch::settingIsReadAtEachPlay()
{
    auto player = std::make_unique<FakeEventSoundPlayer>(AllSounds);
    FakeEventSoundPlayer &fake = *player;
    SoundService sounds(std::move(player), *m_defaults);
    sounds.playStartSound();
    m_defaults->setValue(QStringLiteral("soundEnabled"), false);
    // The setting is off only while the end sound is requested, so just the start and error sounds
    // are recorded.
    sounds.playEndSound();
    m_defaults->setValue(QStringLiteral("soundEnabled"), true);
    sounds.playErrorSound();
    QCOMPARE(fake.playedIds(), (QStringList{QStringLiteral("device-added"), QStringLiteral("dialog-error")}));
}

void TestSoundAndSearch::missingThemeSoundStaysSilent()
{
    // The fake offers only dialog-error, so the start and end sounds find nothing and must play
    // nothing rather than fail.
    auto player = std::make_unique<FakeEventSoundPlayer>(QSet<QString>{QStringLiteral("dialog-error")});
    FakeEventSoundPlayer &fake = *player;
    SoundService sounds(std::move(player), *m_defaults);
    sounds.playStartSound();
    sounds.playEndSound();
    sounds.playErrorSound();
    QCOMPARE(fake.playedIds(), QStringList{QStringLiteral("dialog-error")});
}

void TestSoundAndSearch::failureIsLoggedOnce()
{
    auto player = std::make_unique<FakeEventSoundPlayer>(AllSounds);
    FakeEventSoundPlayer &fake = *player;
    SoundService sounds(std::move(player), *m_defaults);
    fake.fail(QStringLiteral("Not available"));
    // The same failure reported twice still yields a single warning line.
    fake.fail(QStringLiteral("Not available"));
    QCOMPARE(sharedLogSink().messages(), QStringList{QStringLiteral("⚠️ Sounds cannot be played: Not available")});
}

void TestSoundAndSearch::searchURL_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("expected");
    // Text that is blank or empty after trimming gives no URL at all.
    QTest::newRow("blank") << QStringLiteral(" \n\t ") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("trimmed, space encoded") << QStringLiteral("  hello world\n")
                                            << QStringLiteral("https://www.perplexity.ai/search?q=hello%20world");
    // The characters +, &, ?, # and = are percent-encoded (%2B, %26, %3F, %23, %3D), so they stay
    // inside the q value instead of splitting or ending the query.
    QTest::newRow("what was said is searched") << QStringLiteral("C++ & Rust? #1 a=b")
                                               << QStringLiteral("https://www.perplexity.ai/search?q=C%2B%2B%20%26%20Rust%3F%20%231%20a%3Db");
    // These characters are left as they are in the encoded query.
    QTest::newRow("query characters kept") << QStringLiteral("a/b:c@d,e;(f)!*'$")
                                           << QStringLiteral("https://www.perplexity.ai/search?q=a/b:c@d,e;(f)!*'$");
    QTest::newRow("UTF-8 bytes") << QStringLiteral("grüße 北京")
                                 << QStringLiteral("https://www.perplexity.ai/search?q=gr%C3%BC%C3%9Fe%20%E5%8C%97%E4%BA%AC");
    // A literal percent sign becomes %25 so it is not read back as an escape.
    QTest::newRow("percent sign") << QStringLiteral("100%") << QStringLiteral("https://www.perplexity.ai/search?q=100%25");
}

void TestSoundAndSearch::searchURL()
{
    QFETCH(QString, query);
    QFETCH(QString, expected);
    const std::optional<QUrl> url = PerplexityService::buildSearchURL(query);
    if (expected.isEmpty()) {
        QVERIFY(!url);
        return;
    }
    QVERIFY(url);
    QCOMPARE(QString::fromUtf8(url->toEncoded()), expected);
    // The site reads back exactly the trimmed text.
    QCOMPARE(QUrlQuery(*url).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), query.trimmed());
}

void TestSoundAndSearch::searchOpensTheBrowserAndLogs()
{
    UrlCatcher catcher;
    PerplexityService service;

    // Whitespace-only text opens nothing and logs a warning instead.
    service.search(QStringLiteral(" \n "));
    QVERIFY(catcher.urls.isEmpty());
    QCOMPARE(sharedLogSink().messages(), QStringList{QStringLiteral("⚠️ Empty query, not opening Perplexity")});

    sharedLogSink().clear();
    const QString sixty = QStringLiteral("0123456789").repeated(6);
    service.search(sixty);
    QCOMPARE(catcher.urls.size(), 1);
    // Digits need no encoding, so the encoded URL is the prefix followed by the 60 digits
    // verbatim.
    QCOMPARE(catcher.urls.first().toEncoded(), QByteArray("https://www.perplexity.ai/search?q=") + sixty.toLatin1());
    // The log line shows only the first 50 of the 60 characters, followed by "...".
    QCOMPARE(sharedLogSink().messages(),
             QStringList{QStringLiteral("🔍 Opening Perplexity search: ") + sixty.left(50) + QStringLiteral("...")});
    QCOMPARE(sharedLogSink().lines().first().category, QStringLiteral("Transcription"));
}

QTEST_MAIN(TestSoundAndSearch)
#include "tst_soundandsearch.moc"
