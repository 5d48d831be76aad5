#include "viewmodels/TextCaseFormat.h"

#include <QTextBoundaryFinder>

namespace quillora {

namespace {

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

// The first user-perceived character upper-cased, the rest lower-cased. QString's case
// mappings are the full Unicode defaults, independent of the locale ("ß" → "SS").
QString capitalized(const QString &word)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype firstEnd = finder.toNextBoundary();
    const qsizetype split = firstEnd > 0 ? firstEnd : word.size();
    return word.left(split).toUpper() + word.mid(split).toLower();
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
        return text.toLower();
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
    QString result = pieces.first().toLower();
    for (qsizetype i = 1; i < pieces.size(); ++i)
        result += capitalized(pieces.at(i));
    return result;
}

} // namespace quillora
