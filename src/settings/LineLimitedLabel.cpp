/*
 * Keeps the full text apart from what the label shows. Every change of text, size or font lays the
 * text out again with QTextLayout at the current width and shows at most the allowed number of
 * lines, eliding the last one.
 */
#include "settings/LineLimitedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

namespace quillora {

LineLimitedLabel::LineLimitedLabel(int maxLines, QWidget *parent, Qt::TextElideMode elideMode)
    : QLabel(parent), m_maxLines(maxLines), m_elideMode(elideMode)
{
    setTextFormat(Qt::PlainText);
    // The lines are broken here, at the width the layout gives.
    setWordWrap(false);
    // Ignored horizontally, so the shown text does not raise the label's minimum width; the width
    // the layout gives decides the breaks.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void LineLimitedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setToolTip(text);
    relayout();
}

QStringList LineLimitedLabel::shownLines() const
{
    return text().split(QLatin1Char('\n'));
}

void LineLimitedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void LineLimitedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

void LineLimitedLabel::relayout()
{
    const int width = qMax(1, contentsRect().width());
    QString flat = m_fullText;
    // Newlines become spaces, so line breaks come only from the width.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1) {
            // The last line allowed takes the rest of the text, cut to fit.
            const QString rest = flat.mid(line.textStart()).trimmed();
            lines << QFontMetrics(font()).elidedText(rest, m_elideMode, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    const QString shown = lines.join(QLatin1Char('\n'));
    if (shown != text())
        QLabel::setText(shown);
}

} // namespace quillora
