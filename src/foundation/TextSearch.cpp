/*
 * Searches both strings in composed form for case-insensitive matches and accepts the first one
 * whose start and end both fall on grapheme boundaries.
 */
#include "foundation/TextSearch.h"

#include <QTextBoundaryFinder>

namespace quillora {

bool containsIgnoringCase(const QString &text, const QString &query)
{
    if (query.isEmpty())
        return true;
    const QString haystack = text.normalized(QString::NormalizationForm_C);
    const QString needle = query.normalized(QString::NormalizationForm_C);
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, haystack);
    for (qsizetype from = haystack.indexOf(needle, 0, Qt::CaseInsensitive); from >= 0;
         from = haystack.indexOf(needle, from + 1, Qt::CaseInsensitive)) {
        boundaries.setPosition(from);
        if (!boundaries.isAtBoundary())
            continue;
        boundaries.setPosition(from + needle.size());
        if (boundaries.isAtBoundary())
            return true;
    }
    return false;
}

} // namespace quillora
