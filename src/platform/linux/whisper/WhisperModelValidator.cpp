/*
 * Reads a ggml Whisper model file front to back and returns the first reason it cannot be loaded,
 * or nothing when the whole file is consistent. The read order is the magic number, eleven header
 * integers, the mel filter bank, the vocabulary, and then tensor records up to the end of the
 * file. The header is checked against fixed Whisper dimensions. expectedTensors then turns the
 * header into a table of names, shapes and types, and each tensor record must match one table
 * entry exactly once. Reader bounds every read by the file size, so a short or lying file yields a
 * message instead of reading past its end.
 */
#include "platform/linux/whisper/WhisperModelValidator.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <array>
#include <limits>

namespace quillora {

namespace {

// The first four bytes, read little-endian, must equal this value.
constexpr quint32 GgmlMagic = 0x67676d6c;
// The dimensions every released Whisper model shares; whisper.cpp assumes them (a shorter
// text context crashes its first decoding) rather than checking them.
// Vocabulary sizes: English-only, multilingual, large-v3 (the one model with 128 mel bands).
constexpr qint32 MinVocab = 51864;
constexpr qint32 MaxVocab = 51866;
// Equal to MaxVocab: only the top vocabulary size requires 128 mel bands, and every other accepted
// size requires 80.
constexpr qint32 LargeV3Vocab = 51866;
// whisper.cpp pads every input to a 30 s window: 3000 mel frames, 1500 after the encoder.
constexpr qint32 AudioContext = 1500;
constexpr qint32 TextContext = 448;
// Every model's attention heads are 64 wide; the largest has 20 heads (width 1280) and 32
// layers. The turbo and distilled models keep the encoder and shorten the decoder.
constexpr qint32 HeadWidth = 64;
constexpr qint32 MaxHeads = 20;
constexpr qint32 MaxLayers = 32;
constexpr qint32 FftBins = 201; // 1 + 400 / 2
// Caps a single token's byte length, so that a corrupt length fails here rather than as a huge
// skip.
constexpr qint32 MaxTokenBytes = 1024;
constexpr qint32 MaxTensorNameBytes = 256;
// The file's ftype carries its quantization version in the thousands, so ftype % 1000 is the
// weight kind: 2008 gives 8, which is Q5_0 (tensor type 6).
constexpr qint32 QuantizationVersionFactor = 1000;

// The ggml tensor types whisper models use: elements per block and bytes per block.
struct TypeInfo {
    qint64 blockSize;
    // For example, Q4_0 stores 32 elements in 18 bytes, and F32 stores 1 element in 4 bytes.
    qint64 blockBytes;
};
// Any type not listed is unknown, and a tensor record using it is refused.
std::optional<TypeInfo> typeInfo(qint32 type)
{
    switch (type) {
    case 0: return TypeInfo {1, 4};   // F32
    case 1: return TypeInfo {1, 2};   // F16
    case 2: return TypeInfo {32, 18}; // Q4_0
    case 3: return TypeInfo {32, 20}; // Q4_1
    case 6: return TypeInfo {32, 22}; // Q5_0
    case 7: return TypeInfo {32, 24}; // Q5_1
    case 8: return TypeInfo {32, 34}; // Q8_0
    default: return std::nullopt;
    }
}

// The file's ftype (the type of the large matrices) as a tensor type. All-F32 models are
// refused: whisper.cpp 1.9.1 aborts on them.
std::optional<qint32> weightType(qint32 ftype)
{
    // Every tensor type returned here is listed in typeInfo, which lets the callers dereference
    // typeInfo(*weight) without a check.
    switch (ftype) {
    case 1: return 1; // mostly F16
    case 2: return 2; // mostly Q4_0
    case 3: return 3; // mostly Q4_1
    case 7: return 8; // mostly Q8_0
    case 8: return 6; // mostly Q5_0
    case 9: return 7; // mostly Q5_1
    default: return std::nullopt;
    }
}

struct ExpectedTensor {
    // Unused trailing dimensions are 1, so that a 2-D record read into {1, 1, 1} compares equal to
    // the expected shape.
    std::array<qint64, 3> shape; // ggml order, missing dimensions 1
    qint32 type;
};

// Builds 7 encoder entries plus 15 per audio layer, and 4 decoder entries plus 24 per text layer,
// because decoder blocks add cross attention. With 4 and 4 layers that makes 7 + 60 + 4 + 96 = 167
// tensors.
QHash<QByteArray, ExpectedTensor> expectedTensors(qint32 state, qint32 mels, qint32 textContext, qint32 vocab,
                                                  qint32 audioLayers, qint32 textLayers, qint32 weight)
{
    constexpr qint32 F32 = 0;
    constexpr qint32 F16 = 1;
    QHash<QByteArray, ExpectedTensor> tensors;
    auto add = [&](const QByteArray &name, std::array<qint64, 3> shape, qint32 type) {
        tensors.insert(name, ExpectedTensor {shape, type});
    };
    auto block = [&](const QByteArray &prefix, bool cross) {
        add(prefix + "mlp_ln.weight", {state, 1, 1}, F32);
        add(prefix + "mlp_ln.bias", {state, 1, 1}, F32);
        // In ggml order the input width comes first, so the up-projection is {state, 4·state} and
        // the down-projection on the next lines is {4·state, state}.
        add(prefix + "mlp.0.weight", {state, 4 * state, 1}, weight);
        add(prefix + "mlp.0.bias", {4 * state, 1, 1}, F32);
        add(prefix + "mlp.2.weight", {4 * state, state, 1}, weight);
        add(prefix + "mlp.2.bias", {state, 1, 1}, F32);
        QList<QByteArray> attentions {"attn"};
        if (cross)
            attentions << "cross_attn";
        for (const QByteArray &attention : attentions) {
            const QByteArray p = prefix + attention;
            add(p + "_ln.weight", {state, 1, 1}, F32);
            add(p + "_ln.bias", {state, 1, 1}, F32);
            add(p + ".query.weight", {state, state, 1}, weight);
            add(p + ".query.bias", {state, 1, 1}, F32);
            add(p + ".key.weight", {state, state, 1}, weight);
            add(p + ".value.weight", {state, state, 1}, weight);
            add(p + ".value.bias", {state, 1, 1}, F32);
            add(p + ".out.weight", {state, state, 1}, weight);
            add(p + ".out.bias", {state, 1, 1}, F32);
        }
    };
    add("encoder.positional_embedding", {state, AudioContext, 1}, F32);
    // The convolution weights are expected in F16 whatever the file's weight type.
    add("encoder.conv1.weight", {3, mels, state}, F16);
    add("encoder.conv1.bias", {1, state, 1}, F32);
    add("encoder.conv2.weight", {3, state, state}, F16);
    add("encoder.conv2.bias", {1, state, 1}, F32);
    add("encoder.ln_post.weight", {state, 1, 1}, F32);
    add("encoder.ln_post.bias", {state, 1, 1}, F32);
    for (int i = 0; i < audioLayers; ++i)
        block("encoder.blocks." + QByteArray::number(i) + '.', false);
    add("decoder.positional_embedding", {state, textContext, 1}, F32);
    add("decoder.token_embedding.weight", {state, vocab, 1}, weight);
    add("decoder.ln.weight", {state, 1, 1}, F32);
    add("decoder.ln.bias", {state, 1, 1}, F32);
    for (int i = 0; i < textLayers; ++i)
        block("decoder.blocks." + QByteArray::number(i) + '.', true);
    return tensors;
}

// Little-endian reads that fail (rather than invent data) at the end of the file.
class Reader {
public:
    // The size is taken once at construction; remaining() compares the current position against
    // it.
    explicit Reader(QFile &file) : m_file(file), m_size(file.size()) {}

    qint64 remaining() const { return m_size - m_file.pos(); }
    bool readInt(qint32 &value)
    {
        quint32 raw;
        if (!readUInt(raw))
            return false;
        value = qint32(raw);
        return true;
    }
    bool readUInt(quint32 &value)
    {
        uchar bytes[4];
        if (m_file.read(reinterpret_cast<char *>(bytes), 4) != 4)
            return false;
        // Assembles the value from the bytes explicitly, so the result does not depend on the
        // host's byte order.
        value = quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
        return true;
    }
    bool readBytes(qint64 count, QByteArray &out)
    {
        // A count read from the file is checked against the bytes left before anything is read or
        // allocated.
        if (count < 0 || count > remaining())
            return false;
        out = m_file.read(count);
        return out.size() == count;
    }
    bool skip(qint64 count)
    {
        if (count < 0 || count > remaining())
            return false;
        // Skipping is a bounded seek, so a length that runs past the end fails instead of moving
        // beyond the file.
        return m_file.seek(m_file.pos() + count);
    }

private:
    QFile &m_file;
    qint64 m_size;
};

} // namespace

std::optional<QString> WhisperModelValidator::check(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the file cannot be read");
    Reader in(file);
    const QString truncated = QStringLiteral("the file ends early");

    quint32 magic;
    if (!in.readUInt(magic))
        return truncated;
    if (magic != GgmlMagic)
        return QStringLiteral("not a ggml model file");

    qint32 vocab, audioContext, audioState, audioHeads, audioLayers, textContext, textState, textHeads, textLayers,
        mels, ftype;
    // The header fields are read in exactly this order; a failure on any of them means the file is
    // truncated.
    for (qint32 *field : {&vocab, &audioContext, &audioState, &audioHeads, &audioLayers, &textContext, &textState,
                          &textHeads, &textLayers, &mels, &ftype}) {
        if (!in.readInt(*field))
            return truncated;
    }
    if (vocab < MinVocab || vocab > MaxVocab)
        return QStringLiteral("unsupported vocabulary size %1").arg(vocab);
    if (audioContext != AudioContext)
        return QStringLiteral("unsupported audio context %1").arg(audioContext);
    if (textContext != TextContext)
        return QStringLiteral("unsupported text context %1").arg(textContext);
    // Both widths must be the same multiple of 64, from 64 up to 1280. For example, 512 passes and
    // then requires 8 heads.
    if (audioState != textState || audioState < HeadWidth || audioState > MaxHeads * HeadWidth
        || audioState % HeadWidth != 0)
        return QStringLiteral("unsupported model width %1").arg(audioState);
    if (audioHeads != audioState / HeadWidth || textHeads != audioHeads)
        return QStringLiteral("the attention heads (%1, %2) do not fit the model width %3")
            .arg(audioHeads)
            .arg(textHeads)
            .arg(audioState);
    // The decoder may have fewer layers than the encoder, but never more.
    if (audioLayers < 1 || audioLayers > MaxLayers || textLayers < 1 || textLayers > audioLayers)
        return QStringLiteral("unsupported number of layers (%1, %2)").arg(audioLayers).arg(textLayers);
    if (mels != (vocab == LargeV3Vocab ? 128 : 80))
        return QStringLiteral("unsupported number of mel bands %1 for this vocabulary").arg(mels);
    // A negative ftype can still give a valid remainder under %, so it is refused separately.
    const std::optional<qint32> weight = weightType(ftype % QuantizationVersionFactor);
    if (!weight || ftype < 0)
        return QStringLiteral("unsupported weight type %1").arg(ftype);
    const qint64 weightBlock = typeInfo(*weight)->blockSize;
    // Each weight matrix has the width as its first dimension, so the block size must divide it:
    // 512 % 32 = 0 passes.
    if (audioState % weightBlock != 0)
        return QStringLiteral("the model width does not fit its weight type");

    // Mel filter bank.
    qint32 filterMels, filterBins;
    if (!in.readInt(filterMels) || !in.readInt(filterBins))
        return truncated;
    if (filterMels != mels || filterBins != FftBins)
        return QStringLiteral("the mel filter bank does not match the model");
    // Skips the filter coefficients as 4-byte floats; for 80 bands that is 80 × 201 × 4 = 64320
    // bytes.
    if (!in.skip(qint64(filterMels) * filterBins * 4))
        return truncated;

    // Vocabulary: whisper.cpp names the special tokens itself past the ordinary ones, and
    // looks up the lone space token while decoding.
    qint32 tokens;
    if (!in.readInt(tokens))
        return truncated;
    // The file may list fewer tokens than the vocabulary size, but never more.
    if (tokens < 1 || tokens > vocab)
        return QStringLiteral("unsupported token count %1").arg(tokens);
    bool hasSpace = false;
    for (qint32 i = 0; i < tokens; ++i) {
        quint32 length;
        if (!in.readUInt(length))
            return truncated;
        if (length > quint32(MaxTokenBytes))
            return QStringLiteral("token %1 is too long").arg(i);
        // Only single-byte tokens are read, to look for the space; longer tokens are skipped by
        // their length.
        if (length == 1) {
            QByteArray token;
            if (!in.readBytes(1, token))
                return truncated;
            hasSpace = hasSpace || token == " ";
        } else if (!in.skip(length)) {
            return truncated;
        }
    }
    if (!hasSpace)
        return QStringLiteral("the vocabulary has no space token");

    // Tensors: each expected one exactly once, with the loader's shape and size, data whole.
    QHash<QByteArray, ExpectedTensor> expected =
        expectedTensors(audioState, mels, textContext, vocab, audioLayers, textLayers, *weight);
    // The size is kept before the loop, because seen is compared against it once the loop ends.
    const qsizetype expectedCount = expected.size();
    QSet<QByteArray> seen;
    // Every byte left must belong to a tensor record, so leftover bytes that do not form a
    // complete record are refused.
    while (in.remaining() > 0) {
        qint32 dims, nameLength, type;
        if (!in.readInt(dims) || !in.readInt(nameLength) || !in.readInt(type))
            return truncated;
        if (dims < 1 || dims > 3)
            return QStringLiteral("a tensor has %1 dimensions").arg(dims);
        if (nameLength < 1 || nameLength > MaxTensorNameBytes)
            return QStringLiteral("a tensor name is malformed");
        const std::optional<TypeInfo> fileType = typeInfo(type);
        if (!fileType)
            return QStringLiteral("a tensor has the unknown type %1").arg(type);
        std::array<qint64, 3> shape {1, 1, 1};
        qint64 elements = 1;
        for (qint32 d = 0; d < dims; ++d) {
            qint32 extent;
            if (!in.readInt(extent))
                return truncated;
            if (extent < 1)
                return QStringLiteral("a tensor has an empty dimension");
            shape[d] = extent;
            elements *= extent;
            // The element count is capped at the largest qint32 value, which also keeps the byte
            // arithmetic below far from overflowing.
            if (elements > std::numeric_limits<qint32>::max())
                return QStringLiteral("a tensor is too large");
        }
        QByteArray name;
        if (!in.readBytes(nameLength, name))
            return truncated;
        const auto it = expected.constFind(name);
        if (it == expected.constEnd())
            return QStringLiteral("unexpected tensor \"%1\"").arg(QString::fromLatin1(name.toPercentEncoding()));
        if (seen.contains(name))
            return QStringLiteral("tensor \"%1\" appears twice").arg(QString::fromLatin1(name));
        seen.insert(name);
        if (shape != it->shape)
            return QStringLiteral("tensor \"%1\" has the wrong shape").arg(QString::fromLatin1(name));
        // The loader reads the tensor in its own type and only checks that the byte counts
        // agree; the file's type must give the same count.
        const TypeInfo target = *typeInfo(it->type);
        if (shape[0] % target.blockSize != 0)
            return QStringLiteral("tensor \"%1\" does not fit its type").arg(QString::fromLatin1(name));
        // This is the byte count for the expected type. For a {512, 512} tensor expected as Q4_0:
        // 262144 / 32 × 18 = 147456.
        const qint64 bytes = elements / target.blockSize * target.blockBytes;
        // With the file also declaring Q4_0, 262144 × 18 / 32 = 147456 and the record passes.
        // Declaring F16 instead gives 262144 × 2 / 32 = 16384, which fails.
        if (elements * fileType->blockBytes / target.blockSize != bytes)
            return QStringLiteral("tensor \"%1\" has the wrong type").arg(QString::fromLatin1(name));
        // The data is skipped using the expected type's byte count, which the check above has just
        // made equal to the file type's count.
        if (!in.skip(bytes))
            return truncated;
    }
    // Unexpected and repeated names were already refused, so a count short of expectedCount can
    // only mean missing tensors.
    if (seen.size() != expectedCount)
        return QStringLiteral("%1 of %2 tensors are missing").arg(expectedCount - seen.size()).arg(expectedCount);
    return std::nullopt;
}

} // namespace quillora
