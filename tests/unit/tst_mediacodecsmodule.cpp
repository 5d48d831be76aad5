// The media codecs as the program loads them: from the built module, over its boundary —
// an encoder made there writes a file whose length and samples the module reads back, and
// the module's errors arrive as the types the callers catch.
#include "foundation/QuilloraError.h"
#include "platform/MediaDurationError.h"
#include "platform/SpeechEngineError.h"
#include "platform/linux/media/MediaCodecs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace quillora;

class TestMediaCodecsModule : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodesAndReadsBack();
    void errorsKeepTheirTypes();
    void missingModule();
};

void TestMediaCodecsModule::encodesAndReadsBack()
{
    const MediaCodecs &codecs = MediaCodecs::load(QStringLiteral(MEDIA_MODULE_PATH));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.m4a"));
    const std::unique_ptr<AudioFileEncoder> encoder = codecs.makeAacEncoder(48000, 1, 64000);
    QVERIFY(encoder->encodes(48000, 1, 64000));
    QVERIFY(!encoder->encodes(44100, 1, 64000));
    QVERIFY(!encoder->isOpen());
    encoder->open(path);
    QVERIFY(encoder->isOpen());
    // One second of a 440 Hz tone.
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0));
    QVERIFY(encoder->write(samples.data(), qsizetype(samples.size())));
    QVERIFY(encoder->finish());
    QVERIFY(encoder->isFinished());
    QCOMPARE(encoder->framesWritten(), qint64(48000));

    const double seconds = codecs.mediaDuration(path, {});
    QVERIFY2(std::abs(seconds - 1.0) < 0.05, qPrintable(QString::number(seconds)));
    const std::vector<float> decoded = codecs.decodeSpeech(path);
    QVERIFY2(std::abs(double(decoded.size()) - 16000.0) < 16000.0 * 0.05, qPrintable(QString::number(decoded.size())));
    // The tone's level in the middle half (its onset is where the encoder overshoots): the
    // root mean square of a sine of amplitude 0.5 is 0.354.
    double sumOfSquares = 0;
    const size_t from = decoded.size() / 4;
    const size_t to = decoded.size() * 3 / 4;
    for (size_t i = from; i < to; ++i)
        sumOfSquares += double(decoded[i]) * decoded[i];
    const double rms = std::sqrt(sumOfSquares / double(to - from));
    QVERIFY2(std::abs(rms - 0.354) < 0.03, qPrintable(QString::number(rms)));
}

void TestMediaCodecsModule::errorsKeepTheirTypes()
{
    const MediaCodecs &codecs = MediaCodecs::load(QStringLiteral(MEDIA_MODULE_PATH));
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("garbage.m4a"));
    QFile file(garbage);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    QVERIFY_THROWS_EXCEPTION(MediaDurationError, codecs.mediaDuration(garbage, {}));
    try {
        codecs.decodeSpeech(garbage);
        QFAIL("decoded a file that holds no audio");
    } catch (const SpeechEngineError &error) {
        QCOMPARE(error.kind(), SpeechEngineError::Kind::AudioUnreadable);
    }
    const std::unique_ptr<AudioFileEncoder> encoder = codecs.makeAacEncoder(48000, 1, 64000);
    QVERIFY_THROWS_EXCEPTION(QuilloraError, encoder->open(dir.filePath(QStringLiteral("no/such/folder/take.m4a"))));
}

void TestMediaCodecsModule::missingModule()
{
    QTemporaryDir dir;
    try {
        MediaCodecs::load(dir.filePath(QStringLiteral("quillora-media.so")));
        QFAIL("loaded a module that does not exist");
    } catch (const QuilloraError &error) {
        QVERIFY2(error.errorDescription().startsWith(QStringLiteral("The media codecs cannot be loaded: ")),
                 qPrintable(error.errorDescription()));
    }
}

QTEST_GUILESS_MAIN(TestMediaCodecsModule)
#include "tst_mediacodecsmodule.moc"
