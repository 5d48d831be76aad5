/*
 * Checks the platform's media duration reader on real m4a files that the AAC writer puts into a
 * temporary directory. recording builds a sine tone of a chosen length and writeFile writes
 * arbitrary bytes, so tests can compare measured durations and cover odd paths, unreadable inputs,
 * a cut file and cancellation. One reader from SystemBackends serves every test, and the directory
 * lives as long as the test object.
 */
#include "foundation/Async.h"
#include "platform/linux/media/codecs/AacM4aWriter.h"
#include "platform/MediaDurationError.h"
#include "platform/MediaDurationReader.h"
#include "platform/SystemBackends.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <vector>

using namespace quillora;

class TestFfmpegMediaDurationReader : public QObject {
    Q_OBJECT

    QTemporaryDir m_files;
    // Created once in initTestCase and shared by all tests.
    std::unique_ptr<MediaDurationReader> m_reader;

    // An m4a recording of `seconds` of a quiet tone, as the recorder writes them.
    QString recording(const QString &name, double seconds, int sampleRate = 16000)
    {
        const QString path = m_files.filePath(name);
        AacM4aWriter writer(path, sampleRate, 1, 32000);
        // The sample count is seconds times rate, rounded: 0.5 s at 16000 Hz gives 8000 samples, 3
        // s at 48000 Hz gives 144000.
        std::vector<float> samples(size_t(std::llround(seconds * sampleRate)));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.2f * float(std::sin(double(i) * 0.05));
        // qFatal stops the run, since a helper that returns a path cannot use QVERIFY.
        if (!writer.write(samples.data(), qsizetype(samples.size())) || !writer.finish())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        // A short write counts as a failure and stops the run as well.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        m_reader = SystemBackends::mediaDurationReader();
    }

    void measuresRecordings_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("sampleRate");
        QTest::newRow("half a second") << 0.5 << 16000;
        QTest::newRow("three seconds at 48 kHz") << 3.0 << 48000;
    }
    void measuresRecordings()
    {
        QFETCH(double, seconds);
        QFETCH(int, sampleRate);
        const QString path = recording(QStringLiteral("tone.m4a"), seconds, sampleRate);
        const double measured = m_reader->duration(path);
        // The encoder's priming and last frame add a little; never a whole tenth.
        QVERIFY2(measured >= seconds - 0.01 && measured < seconds + 0.1, QByteArray::number(measured).constData());
    }

    // A path is only ever a local file, even one whose name reads like another protocol.
    void pathIsAlwaysAFile()
    {
        const QString original = recording(QStringLiteral("source.m4a"), 0.5);
        QDir dir(m_files.path());
        // A folder named with a colon makes the path look like a protocol prefix, and the file
        // name adds ? and #.
        QVERIFY(dir.mkpath(QStringLiteral("concat:x")));
        const QString odd = m_files.filePath(QStringLiteral("concat:x/recording?#1.m4a"));
        QVERIFY(QFile::copy(original, odd));
        // Equal durations show that the odd path was read as the same local file.
        QCOMPARE(m_reader->duration(odd), m_reader->duration(original));
    }

    void unreadable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("text") << QStringLiteral("notes.m4a") << QByteArray("just some words, no audio at all\n");
        QTest::newRow("empty") << QStringLiteral("empty.m4a") << QByteArray();
        // The "<no file>" contents mean the file is never created.
        QTest::newRow("missing") << QStringLiteral("missing.m4a") << QByteArray("<no file>");
    }
    void unreadable()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        const QString path = contents == "<no file>" ? m_files.filePath(name) : writeFile(name, contents);
        try {
            m_reader->duration(path);
            QFAIL("a duration was read");
        } catch (const MediaDurationError &error) {
            QCOMPARE(error.path(), path);
            // The message names the file by its name in typographic quotes, not by its full path.
            QCOMPARE(error.errorDescription(), QStringLiteral("The duration of \u201c%1\u201d couldn\u2019t be read.").arg(name));
        }
    }

    // A recording cut off before its index was written has no duration to read.
    void cutShort()
    {
        QFile whole(recording(QStringLiteral("whole.m4a"), 1.0));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        // Keeps half of a one-second recording's bytes.
        const QString path = writeFile(QStringLiteral("cut.m4a"), whole.read(whole.size() / 2));
        QVERIFY_THROWS_EXCEPTION(MediaDurationError, m_reader->duration(path));
    }

    void cancelled()
    {
        const QString path = recording(QStringLiteral("cancelled.m4a"), 0.5);
        // Counts how often the reader polls the callback.
        std::atomic<int> asked{0};
        // Returning true on the first poll cancels, and the reader throws CancelledError.
        QVERIFY_THROWS_EXCEPTION(CancelledError, m_reader->duration(path, [&asked]() {
            ++asked;
            return true;
        }));
        // At least one poll shows the callback was consulted.
        QVERIFY(asked.load() > 0);
        // Asked and never cancelled: the same as not asked.
        QCOMPARE(m_reader->duration(path, []() { return false; }), m_reader->duration(path));
    }
};

QTEST_GUILESS_MAIN(TestFfmpegMediaDurationReader)
#include "tst_ffmpegmediadurationreader.moc"
