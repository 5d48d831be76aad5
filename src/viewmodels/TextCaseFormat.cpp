#include "viewmodels/TextCaseFormat.h"

#include <QTextBoundaryFinder>

#include <unicode/ustring.h>

namespace quillora {

namespace {

// The Unicode default lower-case mapping with its context: a capital sigma that ends a word
// becomes "ς" ("ΟΔΟΣ" → "οδος"). QString::toLower maps each character alone. The root
// locale keeps the mapping independent of the user's.
QString lowerCased(const QString &text)
{
    if (text.isEmpty())
        return text;
    const auto *source = reinterpret_cast<const UChar *>(text.utf16());
    const auto length = int32_t(text.size());
    QString result(text.size(), Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = u_strToLower(reinterpret_cast<UChar *>(result.data()), int32_t(result.size()), source, length,
                                  "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(needed);
        status = U_ZERO_ERROR;
        needed = u_strToLower(reinterpret_cast<UChar *>(result.data()), int32_t(result.size()), source, length, "",
                              &status);
    }
    if (U_FAILURE(status))
        return text.toLower();
    result.resize(needed);
    return result;
}

// Pieces between white space and line breaks, the empty ones dropped. QChar::isSpace is
// the Unicode space, line and paragraph separators plus tab, U+000A–U+000D and U+0085.
QStringList words(const QString &text)
{
    QStringList pieces;
    QString piece;
    for (const QChar character : text) {
        if (character.isSpace()) {
            if (!piece.isEmpty())
                pieces.append(std::exchange(piece, QString()));
        } else {
            piece.append(character);
        }
    }
    if (!piece.isEmpty())
        pieces.append(piece);
    return pieces;
}

// The first user-perceived character upper-cased, the rest lower-cased. QString's upper-case
// mapping is the full Unicode default, independent of the locale ("ß" → "SS"). The rest is
// lower-cased within the whole word, so a final sigma sees the letters before it; outside
// a sigma the mapping goes character by character, so the first character's own lower-case
// form is where the rest begins.
QString capitalized(const QString &word)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype firstEnd = finder.toNextBoundary();
    const qsizetype split = firstEnd > 0 ? firstEnd : word.size();
    const QString first = word.left(split);
    return first.toUpper() + lowerCased(word).mid(lowerCased(first).size());
}

} // namespace

std::optional<TextCaseFormat> TextCaseFormat::fromRawValue(const QString &rawValue)
{
    for (const TextCaseFormat format : allCases()) {
        if (format.rawValue() == rawValue)
            return format;
    }
    return std::nullopt;
}

const QList<TextCaseFormat> &TextCaseFormat::allCases()
{
    static const QList<TextCaseFormat> cases{normal, lowercase, uppercase, titleCase, camelCase};
    return cases;
}

QString TextCaseFormat::rawValue() const
{
    switch (m_case) {
    case normal:
        return QStringLiteral("Normal (no change)");
    case lowercase:
        return QStringLiteral("lowercase");
    case uppercase:
        return QStringLiteral("UPPERCASE");
    case titleCase:
        return QStringLiteral("Title Case");
    case camelCase:
        return QStringLiteral("camelCase");
    }
    Q_UNREACHABLE();
    return QString();
}

QString TextCaseFormat::apply(const QString &text) const
{
    switch (m_case) {
    case normal:
        return text;
    case lowercase:
        return lowerCased(text);
    case uppercase:
        return text.toUpper();
    case titleCase:
        return titleCased(text);
    case camelCase:
        return camelCased(text);
    }
    Q_UNREACHABLE();
    return text;
}

QString TextCaseFormat::titleCased(const QString &text)
{
    const QStringList pieces = words(text);
    if (pieces.isEmpty())
        return text;
    QStringList capitalizedWords;
    capitalizedWords.reserve(pieces.size());
    for (const QString &word : pieces)
        capitalizedWords.append(capitalized(word));
    return capitalizedWords.join(QLatin1Char(' '));
}

QString TextCaseFormat::camelCased(const QString &text)
{
    const QStringList pieces = words(text);
    if (pieces.isEmpty())
        return text;
    QString result = lowerCased(pieces.first());
    for (qsizetype i = 1; i < pieces.size(); ++i)
        result += capitalized(pieces.at(i));
    return result;
}

} // namespace quillora
