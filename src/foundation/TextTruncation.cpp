/*
 * Counts and cuts text by grapheme clusters with QTextBoundaryFinder. Both cutting functions use
 * boundaryAfter, which steps forward count boundaries and returns -1 when nothing would be cut.
 */
#include "foundation/TextTruncation.h"

#include <QTextBoundaryFinder>

namespace quillora {

// Position after the `count`-th grapheme, or -1 when the text has no more than `count`.
static qsizetype boundaryAfter(const QString &text, int count)
{
    // A negative count acts as zero, so a non-empty text gives an empty prefix.
    if (count < 0)
        count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count) {
        if (finder.toNextBoundary() < 0)
            return -1;
        ++seen;
    }
    const qsizetype position = finder.position();
    // A position at the end means the text has exactly count graphemes: "abc" with count 3 gives
    // -1, so nothing is cut and no ellipsis is added.
    return position >= text.size() ? -1 : position;
}

int characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString firstCharacters(const QString &text, int count)
{
    const qsizetype end = boundaryAfter(text, count);
    return end < 0 ? text : text.left(end);
}

QString truncatedWithEllipsis(const QString &text, int count)
{
    const qsizetype end = boundaryAfter(text, count);
    return end < 0 ? text : text.left(end) + QStringLiteral("...");
}

} // namespace quillora
