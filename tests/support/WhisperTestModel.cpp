/*
 * Builds a ggml Whisper model file as one sequential write to a QIODevice. Writer puts
 * little-endian integers and raw bytes on the device and remembers the first failed write.
 * melFilters() computes the filter bank, and tokenText() names every ordinary token. TensorWriter
 * writes each tensor's header and its data, drawn chunk by chunk from a seeded xorshift generator.
 * block() writes the tensors of one transformer layer. The offset functions recompute, section by
 * section, the sizes that write() emits, so they have to change whenever write() changes.
 */
#include "WhisperTestModel.h"

#include <QBuffer>
#include <QFile>
#include <QList>
#include <QtEndian>
#include <QFloat16>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace quillora::test {

namespace {

// Once any write comes up short, m_ok stays false and every later write is skipped, so ok() tells
// whether the whole file went out.
class Writer {
public:
    explicit Writer(QIODevice &out) : m_out(out) {}

    void int32(qint32 value)
    {
        // The file is little-endian whatever the host's byte order.
        const qint32 little = qToLittleEndian(value);
        raw(&little, sizeof little);
    }
    void uint32(quint32 value)
    {
        const quint32 little = qToLittleEndian(value);
        raw(&little, sizeof little);
    }
    void bytes(const QByteArray &data) { raw(data.constData(), data.size()); }
    void raw(const void *data, qint64 size)
    {
        if (m_ok && m_out.write(static_cast<const char *>(data), size) != size)
            m_ok = false;
    }
    bool ok() const { return m_ok; }

private:
    QIODevice &m_out;
    bool m_ok = true;
};

// The mel filter bank as librosa builds it for Whisper (Slaney scale and norm), n_fft 400.
std::vector<float> melFilters(int mels)
{
    // Slaney mel scale: linear at 200/3 Hz per mel below 1000 Hz, logarithmic above it. For
    // example, 1000 Hz maps to 15 mel.
    const double sampleRate = 16000, fSp = 200.0 / 3, minLogHz = 1000.0;
    const double minLogMel = minLogHz / fSp, logStep = std::log(6.4) / 27.0;
    auto hzToMel = [&](double f) { return f < minLogHz ? f / fSp : minLogMel + std::log(f / minLogHz) / logStep; };
    auto melToHz = [&](double m) { return m < minLogMel ? fSp * m : minLogHz * std::exp(logStep * (m - minLogMel)); };
    // There are 201 bins, n_fft/2+1 for n_fft 400, spaced 40 Hz apart from 0 to 8000 Hz.
    const int bins = 201;
    std::vector<double> fft(bins), melF(mels + 2);
    for (int i = 0; i < bins; ++i)
        fft[i] = i * (sampleRate / 2) / (bins - 1);
    const double low = hzToMel(0.0), high = hzToMel(sampleRate / 2);
    // The mels+2 band edges are spaced evenly in mel from 0 Hz to 8000 Hz. Filter i rises from
    // edge i, peaks at edge i+1 and falls to zero at edge i+2.
    for (int i = 0; i < mels + 2; ++i)
        melF[i] = melToHz(low + (high - low) * i / (mels + 1));
    std::vector<float> filters;
    filters.reserve(size_t(mels) * bins);
    for (int i = 0; i < mels; ++i) {
        // The Slaney norm divides by the band's width in Hz, so every triangle has the same area.
        const double norm = 2.0 / (melF[i + 2] - melF[i]);
        for (double f : fft) {
            const double lower = (f - melF[i]) / (melF[i + 1] - melF[i]);
            const double upper = (melF[i + 2] - f) / (melF[i + 2] - melF[i + 1]);
            // Each triangle is clipped at zero. Rows of 201 values are stored one filter after
            // another.
            filters.push_back(float(std::max(0.0, std::min(lower, upper)) * norm));
        }
    }
    return filters;
}

QByteArray tokenText(int id)
{
    // Every id but the space gets a distinct text; for example, 1000 gives " w1000".
    return id == WhisperTestModel::SpaceTokenId ? QByteArray(" ") : " w" + QByteArray::number(id);
}

class TensorWriter {
public:
    // A seed of 0 is replaced by 1, because an xorshift state of 0 stays 0 forever.
    TensorWriter(Writer &out, const WhisperTestModel::Dimensions &dimensions)
        : m_out(out), m_f16(dimensions.ftype == 1), m_state(dimensions.seed ? dimensions.seed : 1)
    {
    }

    enum class Kind { Matrix, Random, One, Zero };
    // Replaces the value at a flat index (ggml order) when it returns one.
    using Override = std::function<std::optional<float>(qint64 index)>;

    // The element count is the product of the extents; for example, {64, 256} gives 16384.
    void tensor(const QByteArray &name, const QList<int> &extents, Kind kind, const Override &override = {})
    {
        qint64 count = 1;
        for (int extent : extents)
            count *= extent;
        // Only Matrix tensors are stored as F16, and only when ftype is 1; every other kind is
        // written as F32 (type 0).
        const bool f16 = kind == Kind::Matrix && m_f16;
        m_out.int32(qint32(extents.size()));
        m_out.int32(qint32(name.size()));
        m_out.int32(f16 ? 1 : 0);
        for (int extent : extents)
            m_out.int32(extent);
        m_out.bytes(name);

        constexpr qint64 Chunk = 1 << 16;
        // The buffers hold at most 65536 values, so a large tensor such as the token embedding (64
        // x 51865) is generated and written one chunk at a time.
        std::vector<float> values(size_t(std::min(count, Chunk)));
        std::vector<qfloat16> halves(f16 ? values.size() : 0);
        for (qint64 done = 0; done < count; done += Chunk) {
            const size_t n = size_t(std::min(Chunk, count - done));
            for (size_t i = 0; i < n; ++i) {
                // A random value is drawn even where an override replaces it, so overriding never
                // shifts the values that follow.
                values[i] = value(kind);
                if (override) {
                    if (const std::optional<float> replaced = override(done + qint64(i)))
                        values[i] = *replaced;
                }
            }
            if (f16) {
                qFloatToFloat16(halves.data(), values.data(), qsizetype(n));
                m_out.raw(halves.data(), qint64(n * sizeof(qfloat16)));
            } else {
                m_out.raw(values.data(), qint64(n * sizeof(float)));
            }
        }
    }

private:
    float value(Kind kind)
    {
        switch (kind) {
        case Kind::One: return 1.0f;
        case Kind::Zero: return 0.0f;
        case Kind::Matrix:
        case Kind::Random:
            break;
        }
        // xorshift32, spread uniformly with a standard deviation of 0.02
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        const float unit = float(m_state) / 4294967296.0f; // [0, 1)
        // The result is uniform in [-0.0346, 0.0346). A uniform spread on [-a, a] has a standard
        // deviation of a/√3, and 0.0346/1.732 ≈ 0.02.
        return (unit * 2.0f - 1.0f) * 0.0346f;
    }

    Writer &m_out;
    bool m_f16;
    quint32 m_state;
};

// Writes one layer: the MLP, then self-attention and, for decoder layers, cross attention. The key
// projection is the only one written without a bias.
void block(TensorWriter &w, const QByteArray &prefix, int s, bool cross)
{
    using K = TensorWriter::Kind;
    w.tensor(prefix + "mlp_ln.weight", {s}, K::One);
    w.tensor(prefix + "mlp_ln.bias", {s}, K::Zero);
    w.tensor(prefix + "mlp.0.weight", {s, 4 * s}, K::Matrix);
    w.tensor(prefix + "mlp.0.bias", {4 * s}, K::Zero);
    w.tensor(prefix + "mlp.2.weight", {4 * s, s}, K::Matrix);
    w.tensor(prefix + "mlp.2.bias", {s}, K::Zero);
    QList<QByteArray> attentions {"attn"};
    if (cross)
        attentions << "cross_attn";
    for (const QByteArray &a : attentions) {
        w.tensor(prefix + a + "_ln.weight", {s}, K::One);
        w.tensor(prefix + a + "_ln.bias", {s}, K::Zero);
        w.tensor(prefix + a + ".query.weight", {s, s}, K::Matrix);
        w.tensor(prefix + a + ".query.bias", {s}, K::Zero);
        w.tensor(prefix + a + ".key.weight", {s, s}, K::Matrix);
        w.tensor(prefix + a + ".value.weight", {s, s}, K::Matrix);
        w.tensor(prefix + a + ".value.bias", {s}, K::Zero);
        w.tensor(prefix + a + ".out.weight", {s, s}, K::Matrix);
        w.tensor(prefix + a + ".out.bias", {s}, K::Zero);
    }
}

} // namespace

QString WhisperTestModel::scriptedText(const Dimensions &dimensions)
{
    // Returns an empty string for an unscripted model.
    return dimensions.scriptedTextToken ? QString::fromLatin1(tokenText(*dimensions.scriptedTextToken)) : QString();
}

QString WhisperTestModel::scriptedLanguageCode(const Dimensions &dimensions)
{
    static const char *const codes[] = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr"};
    const int index = dimensions.scriptedLanguage;
    // An index outside this list gives an empty code.
    return index >= 0 && index < int(std::size(codes)) ? QString::fromLatin1(codes[index]) : QString();
}

qint64 WhisperTestModel::vocabularyOffset(const Dimensions &d)
{
    // After the header, the filter bank takes two int32 values (mels and 201) and then mels*201
    // floats. With 80 mels: 48 + 8 + 64320 = 64376.
    return filterBankOffset() + 8 + qint64(d.mels) * 201 * 4;
}

qint64 WhisperTestModel::tensorsOffset(const Dimensions &d)
{
    // The vocabulary adds a 4-byte token count, then a 4-byte length and the text for each token.
    qint64 offset = vocabularyOffset(d) + 4;
    for (int id = 0; id < TokenCount; ++id)
        offset += 4 + tokenText(id).size();
    return offset;
}

bool WhisperTestModel::write(QIODevice &device, const Dimensions &d)
{
    Writer out(device);
    out.uint32(0x67676d6c);
    const int textLayers = d.textLayers.value_or(d.layers);
    // Eleven values: the audio context, state, heads and layers, then the text context, state,
    // heads and layers, then mels and ftype. State and heads appear twice.
    for (int value : {d.vocab, d.audioContext, d.state, d.heads, d.layers, d.textContext, d.state, d.heads, textLayers,
                      d.mels, d.ftype})
        out.int32(value);

    const std::vector<float> filters = melFilters(d.mels);
    out.int32(d.mels);
    out.int32(201);
    out.raw(filters.data(), qint64(filters.size() * sizeof(float)));

    // Ordinary tokens only: whisper.cpp names the special ones past them itself.
    out.int32(TokenCount);
    for (int id = 0; id < TokenCount; ++id) {
        const QByteArray text = tokenText(id);
        out.uint32(quint32(text.size()));
        out.bytes(text);
    }

    using K = TensorWriter::Kind;
    // All random values come from this one generator in write order, so equal dimensions and seed
    // give byte-identical files.
    TensorWriter w(out, d);
    const int s = d.state;
    // Extents are listed innermost first: audioContext rows of s values each.
    w.tensor("encoder.positional_embedding", {s, d.audioContext}, K::Random);
    w.tensor("encoder.conv1.weight", {3, d.mels, s}, K::Matrix);
    w.tensor("encoder.conv1.bias", {1, s}, K::Zero);
    w.tensor("encoder.conv2.weight", {3, s, s}, K::Matrix);
    w.tensor("encoder.conv2.bias", {1, s}, K::Zero);
    w.tensor("encoder.ln_post.weight", {s}, K::One);
    w.tensor("encoder.ln_post.bias", {s}, K::Zero);
    for (int i = 0; i < d.layers; ++i)
        block(w, "encoder.blocks." + QByteArray::number(i) + '.', s, false);
    w.tensor("decoder.positional_embedding", {s, d.textContext}, K::Random);
    if (d.scriptedTextToken) {
        // Logits are the token embedding times the last layer norm's output. With a zero
        // norm weight that output is the bias alone, here the unit vector e0, so each
        // token's logit is its embedding's first element, the same at every step.
        const int endOfText = d.vocab >= 51865 ? 50257 : 50256;
        // With the defaults, this is 50257 + 2 + 2 = 50261.
        const int language = endOfText + 2 + d.scriptedLanguage;
        const int text = *d.scriptedTextToken;
        w.tensor("decoder.token_embedding.weight", {s, d.vocab}, K::Matrix, [=](qint64 index) -> std::optional<float> {
            // The flat index is token*s + k, and only element k = 0 of each row is scripted. For
            // example, with s = 64, index 64000 is token 1000 and gets 20.
            if (index % s != 0)
                return std::nullopt;
            const qint64 token = index / s;
            if (token == text)
                return 20.0f; // the only likely text token...
            if (token == endOfText && d.scriptedTextEnds)
                return 25.0f; // ...then the end (never first: whisper.cpp suppresses that)
            if (token == language)
                return 10.0f;
            return 0.0f;
        });
        // With a zero weight and a bias of e0, the layer norm gives the same output whatever the
        // audio is.
        w.tensor("decoder.ln.weight", {s}, K::Zero);
        w.tensor("decoder.ln.bias", {s}, K::Zero, [](qint64 index) -> std::optional<float> {
            return index == 0 ? std::optional<float>(1.0f) : std::nullopt;
        });
    } else {
        w.tensor("decoder.token_embedding.weight", {s, d.vocab}, K::Matrix);
        w.tensor("decoder.ln.weight", {s}, K::One);
        w.tensor("decoder.ln.bias", {s}, K::Zero);
    }
    for (int i = 0; i < textLayers; ++i)
        block(w, "decoder.blocks." + QByteArray::number(i) + '.', s, true);
    // This reports a failure if any write along the way came up short.
    return out.ok();
}

bool WhisperTestModel::write(const QString &path, const Dimensions &dimensions)
{
    QFile file(path);
    // Opening failure skips the write, and the flush makes sure buffered bytes reach the file
    // before success is reported.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && write(file, dimensions) && file.flush();
}

QByteArray WhisperTestModel::build(const Dimensions &dimensions)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // The result is not checked; the caller gets whatever bytes reached the buffer.
    write(buffer, dimensions);
    return data;
}

} // namespace quillora::test
