/*
 * Checks the Whisper model-file validator and the model catalog. initTestCase builds one valid
 * model into m_model; each damage row copies it, patches bytes at an offset, truncates and
 * appends, then check() writes the result to a temporary file and the validator must refuse it
 * with a reason matching the row's pattern. The catalog tests check the published model list and
 * its measured cost table for order. They also test recommendedModel, both on the built-in figures
 * and on hand-made cost lists placed at the edges of its time and memory budget.
 */
#include "WhisperTestModel.h"

#include "platform/linux/whisper/WhisperModelCatalog.h"
#include "platform/linux/whisper/WhisperModelValidator.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace quillora;
using namespace quillora::test;

namespace {

// Four little-endian bytes of the value; rows join several of these to overwrite consecutive
// header fields with one patch.
QByteArray int32(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// Offsets of the hyper-parameters after the magic.
qint64 field(int index)
{
    // The magic takes four bytes and each hyper-parameter after it is an int32, so field(Ftype) =
    // 4 + 4 * 10 = 44.
    return 4 + 4 * index;
}
// Declared in the header's field order, so each enumerator is the index that field() turns into a
// byte offset.
enum Field { Vocab, AudioContext, AudioState, AudioHeads, AudioLayers, TextContext, TextState, TextHeads, TextLayers, Mels, Ftype };

} // namespace

class tst_WhisperModelFile : public QObject {
    Q_OBJECT

    WhisperTestModel::Dimensions m_dimensions = WhisperTestModel::smallDimensions();
    // The valid model built from m_dimensions; every damage row starts from a copy of it, so rows
    // never affect one another.
    QByteArray m_model;
    QTemporaryDir m_directory;

    // Writes the bytes to model.bin, truncating whatever an earlier row left there, and returns
    // the validator's verdict: empty when the model is accepted, otherwise the reason. A failed
    // write ends the whole run through qFatal instead of failing a single row.
    std::optional<QString> check(const QByteArray &bytes)
    {
        const QString path = m_directory.filePath(QStringLiteral("model.bin"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test model");
        file.close();
        return WhisperModelValidator::check(path);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_directory.isValid());
        m_model = WhisperTestModel::build(m_dimensions);
        // There must be bytes past the tensors offset, since later rows cut the file there and
        // patch the first tensor's fields.
        QVERIFY(m_model.size() > WhisperTestModel::tensorsOffset(m_dimensions));
    }

    void generatedModelsAreValid_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("heads");
        QTest::addColumn<int>("layers");
        QTest::addColumn<int>("textLayers");
        QTest::addColumn<int>("vocab");
        QTest::addColumn<int>("mels");
        QTest::newRow("small multilingual") << 64 << 1 << 1 << 1 << 51865 << 80;
        QTest::newRow("small English-only") << 64 << 1 << 1 << 1 << 51864 << 80;
        QTest::newRow("two layers, two heads") << 128 << 2 << 2 << 2 << 51865 << 80;
        // As the turbo and distilled models: a shallower decoder.
        QTest::newRow("fewer decoder layers") << 64 << 1 << 3 << 1 << 51865 << 80;
        QTest::newRow("large-v3 vocabulary, 128 mel bands") << 64 << 1 << 1 << 1 << 51866 << 128;
    }

    void generatedModelsAreValid()
    {
        QFETCH(int, state);
        QFETCH(int, heads);
        QFETCH(int, layers);
        QFETCH(int, textLayers);
        QFETCH(int, vocab);
        QFETCH(int, mels);
        WhisperTestModel::Dimensions dimensions;
        dimensions.state = state;
        dimensions.heads = heads;
        dimensions.layers = layers;
        dimensions.textLayers = textLayers;
        dimensions.vocab = vocab;
        dimensions.mels = mels;
        // Only the six fields from the row are set; any field not set here keeps the value given
        // by default construction.
        const std::optional<QString> problem = check(WhisperTestModel::build(dimensions));
        QVERIFY2(!problem, qPrintable(problem.value_or(QString())));
    }

    // Every damage whisper.cpp would abort on, read past a buffer for, or take for an empty
    // "test" model (and crash later at inference) is refused with its reason.
    void damagedFilesAreRefused_data()
    {
        QTest::addColumn<qint64>("truncateAt");  // -1: keep the length
        QTest::addColumn<qint64>("patchOffset"); // -1: no patch
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QByteArray>("append");
        QTest::addColumn<QString>("reason");     // a pattern of the reason

        const QByteArray none;
        const WhisperTestModel::Dimensions &d = m_dimensions;
        const qint64 vocabulary = WhisperTestModel::vocabularyOffset(d);
        const qint64 tensors = WhisperTestModel::tensorsOffset(d);
        // Finds a one-byte token holding a space: a length field of 1 followed by the space byte.
        // The result is the offset of that length field, so spaceToken + 4 is the space itself.
        const qint64 spaceToken = m_model.indexOf(QByteArray("\x01\x00\x00\x00 ", 5), vocabulary);
        QVERIFY(spaceToken > vocabulary && spaceToken < tensors);
        // The first tensor: dims, name length, type, two extents, then its name.
        const qint64 firstType = tensors + 8, firstExtent1 = tensors + 16, firstName = tensors + 20;

        // Truncating at 0 leaves an empty file.
        QTest::newRow("empty file") << qint64(0) << qint64(-1) << none << none << "ends early";
        // Overwrites the four-byte magic at offset 0.
        QTest::newRow("not ggml") << qint64(-1) << qint64(0) << QByteArray("GGUF") << none << "not a ggml model";
        // Cutting at the Ftype offset drops only the header's last field.
        QTest::newRow("header cut short") << field(Ftype) << qint64(-1) << none << none << "ends early";
        QTest::newRow("vocabulary too small") << qint64(-1) << field(Vocab) << int32(51000) << none << "vocabulary size";
        QTest::newRow("audio context") << qint64(-1) << field(AudioContext) << int32(1499) << none << "audio context";
        // Every released model has 448: whisper.cpp crashes in its first decoding on 1 or 2.
        QTest::newRow("text context 2") << qint64(-1) << field(TextContext) << int32(2) << none << "text context";
        QTest::newRow("text context 447") << qint64(-1) << field(TextContext) << int32(447) << none << "text context";
        QTest::newRow("text context 449") << qint64(-1) << field(TextContext) << int32(449) << none << "text context";
        QTest::newRow("128 mel bands, not the large-v3 vocabulary")
            << qint64(-1) << field(Mels) << int32(128) << none << "mel bands";
        QTest::newRow("large-v3 vocabulary, 80 mel bands") << qint64(-1) << field(Vocab) << int32(51866) << none
                                                           << "mel bands";
        // Five fields from AudioHeads on: 2 audio heads, 1 audio layer, text context 448, text
        // width 64, 2 text heads. With width 64 this gives 32-wide heads on both sides, so head
        // width is the only fault.
        QTest::newRow("heads 32 wide") << qint64(-1) << field(AudioHeads)
                                       << int32(2) + int32(1) + int32(448) + int32(64) + int32(2) << none
                                       << "heads";
        QTest::newRow("text heads differ") << qint64(-1) << field(TextHeads) << int32(2) << none << "heads";
        // Six fields from AudioState on: widths of 21 * 64 with 21 heads on both sides, one layer
        // and text context 448. Each head is 64 wide and both sides agree, so only the sheer size
        // is at fault.
        QTest::newRow("more heads than the largest model")
            << qint64(-1) << field(AudioState) << int32(21 * 64) + int32(21) + int32(1) + int32(448) + int32(21 * 64)
                   + int32(21)
            << none << "width";
        QTest::newRow("deeper decoder than encoder") << qint64(-1) << field(TextLayers) << int32(2) << none << "layers";
        // Five fields from AudioLayers on: 33 audio layers, text context 448, text width 64, 1
        // text head, 33 text layers. The decoder is no deeper than the encoder, so only the depth
        // exceeds the limit.
        QTest::newRow("more layers than the largest model")
            << qint64(-1) << field(AudioLayers) << int32(33) + int32(448) + int32(64) + int32(1) + int32(33) << none
            << "layers";
        QTest::newRow("width not divisible by heads") << qint64(-1) << field(AudioHeads) << int32(3) << none << "heads";
        QTest::newRow("text width differs") << qint64(-1) << field(TextState) << int32(32) << none << "width";
        QTest::newRow("no layers") << qint64(-1) << field(AudioLayers) << int32(0) << none << "layers";
        QTest::newRow("all-F32 weights") << qint64(-1) << field(Ftype) << int32(0) << none << "weight type";
        QTest::newRow("unknown weight type") << qint64(-1) << field(Ftype) << int32(42) << none << "weight type";
        QTest::newRow("mel bands") << qint64(-1) << field(Mels) << int32(81) << none << "mel bands";
        // Overwrites the int32 four bytes past the filter bank's offset with 200.
        QTest::newRow("filter bank size") << qint64(-1) << WhisperTestModel::filterBankOffset() + 4 << int32(200) << none
                                          << "filter bank";
        QTest::newRow("cut in the vocabulary") << vocabulary + 1000 << qint64(-1) << none << none << "ends early";
        // The vocabulary section opens with its token count; 60000 is more than the header's
        // vocabulary size.
        QTest::newRow("token count beyond the vocabulary") << qint64(-1) << vocabulary << int32(60000) << none
                                                           << "token count";
        // vocabulary + 4 is the first token's length field; 0x7fffffff is far more than the bytes
        // left in the file.
        QTest::newRow("token longer than the file") << qint64(-1) << vocabulary + 4 << int32(0x7fffffff) << none
                                                    << "too long";
        // Replacing the space byte with 'x' leaves the vocabulary without any token that is a
        // single space.
        QTest::newRow("no space token") << qint64(-1) << spaceToken + 4 << QByteArray("x") << none << "space token";
        QTest::newRow("nothing after the vocabulary") << tensors << qint64(-1) << none << none << "tensors are missing";
        // Cuts the last 100 bytes off the file.
        QTest::newRow("cut in the last tensor") << qint64(m_model.size() - 100) << qint64(-1) << none << none
                                                << "ends early";
        // Three extra bytes after the last tensor; the pattern expected here is still "ends
        // early".
        QTest::newRow("trailing bytes") << qint64(-1) << qint64(-1) << none << QByteArray("xyz") << "ends early";
        // Changes the sixth byte of the first tensor's name to 'X'.
        QTest::newRow("unknown tensor") << qint64(-1) << firstName + 5 << QByteArray("X") << none << "unexpected tensor";
        QTest::newRow("wrong extent") << qint64(-1) << firstExtent1 << int32(1499) << none << "wrong shape";
        QTest::newRow("wrong tensor type") << qint64(-1) << firstType << int32(1) << none << "wrong type";
        QTest::newRow("unknown tensor type") << qint64(-1) << firstType << int32(99) << none << "unknown type";
        // The tensors offset holds the first tensor's dimension count, here set to 7.
        QTest::newRow("too many dimensions") << qint64(-1) << tensors << int32(7) << none << "dimensions";
    }

    void damagedFilesAreRefused()
    {
        QFETCH(qint64, truncateAt);
        QFETCH(qint64, patchOffset);
        QFETCH(QByteArray, patch);
        QFETCH(QByteArray, append);
        QFETCH(QString, reason);

        // Patching comes before truncating because patch offsets point into the full model;
        // appending comes last, after any cut.
        QByteArray bytes = m_model;
        if (patchOffset >= 0)
            bytes.replace(patchOffset, patch.size(), patch);
        if (truncateAt >= 0)
            bytes.truncate(truncateAt);
        bytes += append;
        const std::optional<QString> problem = check(bytes);
        QVERIFY2(problem, "a damaged model was accepted");
        // The row's reason is used as a regular expression, so the message only has to contain a
        // match for it.
        QVERIFY2(problem->contains(QRegularExpression(reason)), qPrintable(*problem));
    }

    void missingFileIsRefused()
    {
        // A missing file must yield a reason, not an empty optional.
        QVERIFY(WhisperModelValidator::check(m_directory.filePath(QStringLiteral("absent.bin"))));
    }

    void catalogHoldsPublishedMultilingualModels()
    {
        const QList<SpeechModelDescriptor> models = WhisperModelCatalog::multilingualModels();
        QVERIFY(models.size() >= 3);
        qint64 previousSize = 0;
        for (const SpeechModelDescriptor &model : models) {
            QVERIFY2(!model.name.contains(QLatin1String(".en")), qPrintable(model.name)); // not English-only
            QCOMPARE(model.fileName, QStringLiteral("ggml-%1.bin").arg(model.name));
            // The checksum must be exactly 40 lowercase hexadecimal characters.
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(QString::fromLatin1(model.sha1Hex)).hasMatch());
            // Sizes must rise strictly, so two models of equal size would fail this check.
            QVERIFY(model.size > previousSize); // larger models further down
            previousSize = model.size;
            // A lookup by name must return an entry with the same checksum; the dereference
            // assumes the name is found.
            QCOMPARE(WhisperModelCatalog::model(model.name)->sha1Hex, model.sha1Hex);
        }
        // English-only names are absent from the catalog, so the lookup returns empty.
        QVERIFY(!WhisperModelCatalog::model(QStringLiteral("tiny.en")));
    }

    // A slip in the table shows as a figure out of order: a larger model is slower and
    // larger at every thread count, and more threads are never slower.
    void measuredCostsCoverTheCatalogInOrder()
    {
        const QList<WhisperModelCatalog::Cost> costs = WhisperModelCatalog::measuredCosts();
        const QList<SpeechModelDescriptor> models = WhisperModelCatalog::multilingualModels();
        // The cost table must list the same models, in the same order, as the catalog.
        QCOMPARE(costs.size(), models.size());
        for (qsizetype i = 0; i < costs.size(); ++i) {
            QCOMPARE(costs[i].name, models[i].name);
            QVERIFY(costs[i].residentBytes > 0);
            // For each thread count, figures must be positive, must not rise with more threads,
            // and must be strictly above the previous model's figure.
            for (size_t t = 0; t < costs[i].dictationMs.size(); ++t) {
                QVERIFY2(costs[i].dictationMs[t] > 0, qPrintable(costs[i].name));
                if (t > 0)
                    QVERIFY2(costs[i].dictationMs[t] <= costs[i].dictationMs[t - 1], qPrintable(costs[i].name));
                if (i > 0)
                    QVERIFY2(costs[i].dictationMs[t] > costs[i - 1].dictationMs[t], qPrintable(costs[i].name));
            }
            if (i > 0)
                QVERIFY(costs[i].residentBytes > costs[i - 1].residentBytes);
        }
    }

    // The figures measured for this engine: which model a machine gets.
    void recommendationFitsTheMachine_data()
    {
        QTest::addColumn<int>("cores");
        QTest::addColumn<double>("memoryGiB");
        QTest::addColumn<QString>("model");
        // A 5 s dictation takes 2.9 s with "base" on one thread of the CPU measured, 1.3 s on
        // two and 0.8 s on four; "small" 2.9 s on four and 1.6 s on eight: base from 2 cores
        // on, small from 9 (8 threads) with 2.5 GiB of memory.
        QTest::newRow("one core") << 1 << 16.0 << QStringLiteral("tiny");
        QTest::newRow("2 cores, 8 GiB") << 2 << 8.0 << QStringLiteral("base");
        QTest::newRow("2 cores, 512 MiB") << 2 << 0.5 << QStringLiteral("tiny");
        QTest::newRow("4 cores, 16 GiB") << 4 << 16.0 << QStringLiteral("base");
        QTest::newRow("8 cores, 16 GiB") << 8 << 16.0 << QStringLiteral("base");
        QTest::newRow("8 cores, 64 GiB") << 8 << 64.0 << QStringLiteral("base");
        QTest::newRow("large workstation") << 32 << 64.0 << QStringLiteral("small");
        QTest::newRow("large workstation, 2 GiB") << 32 << 2.0 << QStringLiteral("base");
        QTest::newRow("unknown memory") << 8 << 0.0 << QStringLiteral("tiny");
    }

    void recommendationFitsTheMachine()
    {
        QFETCH(int, cores);
        QFETCH(double, memoryGiB);
        QFETCH(QString, model);
        // Converts GiB to bytes: 0.5 becomes 536870912, while 0.0 stays 0, which counts as unknown
        // memory.
        const qint64 memory = qint64(memoryGiB * double(qint64(1) << 30));
        QCOMPARE(WhisperModelCatalog::recommendedModel(cores, memory).name, model);
    }

    // The rule itself, on costs chosen to sit at its edges: base fits 2000 ms only from 4
    // threads on, small only from 8; each needs a quarter of the memory to be free for it.
    // From 4 cores up the engine runs one thread fewer than there are cores.
    void recommendationKeepsTheBudget_data()
    {
        using Cost = WhisperModelCatalog::Cost;
        constexpr qint64 GiB = qint64(1) << 30;
        // The four figures are for 1, 2, 4 and 8 threads. Small's 8-thread figure of 2000.5 sits
        // just over the 2000 ms budget, and base's 4-thread figure sits exactly on it.
        const QList<Cost> costs {
            {QStringLiteral("tiny"), GiB / 4, {1500, 800, 400, 200}},
            {QStringLiteral("base"), GiB / 2, {6000, 3000, 2000, 1000}},
            {QStringLiteral("small"), GiB, {20000, 10000, 4000, 2000.5}},
        };
        QList<Cost> smallQuicker = costs;
        // At exactly 2000 ms, small now fits at 8 threads.
        smallQuicker[2].dictationMs[3] = 2000;
        QList<Cost> baseSlow = smallQuicker;
        // Base fits at no thread count while small still fits at 8, so the choice must not stop at
        // the first model that misses.
        baseSlow[1].dictationMs = {9000, 9000, 9000, 9000};
        QList<Cost> nothingFits = costs;
        for (Cost &cost : nothingFits)
            cost.dictationMs = {9000, 9000, 9000, 9000};
        // Base has no figures here, so at 4 cores (3 threads, 2-thread figures) small's 10000 does
        // not fit and only tiny remains.
        const QList<Cost> withoutBase = {costs[0], costs[2]};

        QTest::addColumn<QList<Cost>>("costs");
        QTest::addColumn<int>("cores");
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<QString>("model");
        QTest::newRow("one core") << costs << 1 << 16 * GiB << QStringLiteral("tiny");
        // Zero cores is treated like one, which gives tiny.
        QTest::newRow("unknown cores count as one") << costs << 0 << 16 * GiB << QStringLiteral("tiny");
        // Three cores give three threads, which use the 2-thread figures: base needs 3000 ms, over
        // the budget.
        QTest::newRow("3 cores: 3 threads, the 2-thread figure") << costs << 3 << 16 * GiB << QStringLiteral("tiny");
        QTest::newRow("4 cores: 3 threads, the 2-thread figure") << costs << 4 << 16 * GiB << QStringLiteral("tiny");
        // Five cores run 4 threads, and base's 4-thread figure of 2000 equals the budget, so base
        // is chosen.
        QTest::newRow("exactly the budget") << costs << 5 << 16 * GiB << QStringLiteral("base");
        // Nine cores run 8 threads, but small's 2000.5 misses the budget, so base is chosen.
        QTest::newRow("just over the budget") << costs << 9 << 16 * GiB << QStringLiteral("base");
        QTest::newRow("within the budget at 8") << smallQuicker << 9 << 16 * GiB << QStringLiteral("small");
        // Seven threads fall back to the 4-thread figures, where small needs 4000 ms.
        QTest::newRow("8 cores: 7 threads, the 4-thread figure") << smallQuicker << 8 << 16 * GiB << QStringLiteral("base");
        QTest::newRow("64 cores: the 8-thread figure") << smallQuicker << 64 << 16 * GiB << QStringLiteral("small");
        // 4 GiB is exactly four times small's one GiB of resident memory.
        QTest::newRow("memory exactly four times") << smallQuicker << 9 << 4 * GiB << QStringLiteral("small");
        QTest::newRow("memory just short") << smallQuicker << 9 << 4 * GiB - 1 << QStringLiteral("base");
        // Unknown memory fits nothing larger, so tiny is chosen.
        QTest::newRow("unknown memory") << smallQuicker << 9 << qint64(0) << QStringLiteral("tiny");
        QTest::newRow("the largest fitting, past one that does not") << baseSlow << 9 << 16 * GiB << QStringLiteral("small");
        // When nothing fits, the answer falls back to tiny.
        QTest::newRow("nothing fits") << nothingFits << 8 << 16 * GiB << QStringLiteral("tiny");
        QTest::newRow("a model without figures is never chosen") << withoutBase << 4 << 16 * GiB << QStringLiteral("tiny");
        // An empty cost list still answers tiny.
        QTest::newRow("no figures at all") << QList<Cost> {} << 8 << 16 * GiB << QStringLiteral("tiny");
    }

    void recommendationKeepsTheBudget()
    {
        QFETCH(QList<WhisperModelCatalog::Cost>, costs);
        QFETCH(int, cores);
        QFETCH(qint64, memory);
        QFETCH(QString, model);
        QCOMPARE(WhisperModelCatalog::recommendedModel(cores, memory, costs).name, model);
    }
};

QTEST_GUILESS_MAIN(tst_WhisperModelFile)
#include "tst_whispermodelfile.moc"
