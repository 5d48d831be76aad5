/*
 * Draws text wrapped to the widget's width in at most MaxLines lines, and gives layouts the height
 * that takes. linesAt does all the wrapping: heightForWidth, sizeHint and paintEvent (through
 * shownLines at the current width) each call it, so no wrapped lines are cached and every call
 * lays the text out again. setText and a font change call updateGeometry so the parent layout asks
 * for the height again.
 */
#include "app/TwoLineText.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace quillora {

TwoLineText::TwoLineText(QWidget *parent) : QWidget(parent)
{
    // An expanding width with height-for-width lets the layout settle the width first and then ask
    // heightForWidth for the height.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TwoLineText::setText(const QString &text)
{
    // The same text returns early, sparing a relayout and a repaint.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

QStringList TwoLineText::linesAt(int width) const
{
    // Line breaks of the text stay breaks; the layout knows them as line separators.
    QString text = m_text;
    // "\r\n" is replaced before the lone '\n' and '\r', so one such break becomes one separator
    // rather than two.
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    text.replace(u'\n', QChar::LineSeparator);
    text.replace(u'\r', QChar::LineSeparator);
    // A width of zero or less is taken as 1, so the layout still gets a positive line width.
    const int available = qMax(width, 1);

    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (lines.size() < MaxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(available);
        const int end = line.textStart() + line.textLength();
        QString shown = text.mid(line.textStart(), line.textLength());
        if (lines.size() == MaxLines - 1 && end < text.size()) {
            // The last line takes the rest, its breaks as spaces, and ends where it must.
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, u' ');
            shown = fontMetrics().elidedText(rest, Qt::ElideRight, available);
        }
        // Trailing spaces and the separator that ended the line are dropped, so they take no width
        // when drawn.
        while (!shown.isEmpty() && (shown.back().isSpace() || shown.back() == QChar::LineSeparator))
            shown.chop(1);
        lines.append(shown);
    }
    layout.endLayout();
    // Empty text still gives one empty line, so the height is one line spacing rather than zero.
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

int TwoLineText::heightForWidth(int width) const
{
    // For example, two lines at a line spacing of 17 give 34.
    return int(linesAt(width).size()) * fontMetrics().lineSpacing();
}

QSize TwoLineText::sizeHint() const
{
    // As wide as the text on one line, up to a reasonable column; as high as it then wraps.
    const int width = qMin(fontMetrics().horizontalAdvance(m_text), 40 * fontMetrics().averageCharWidth());
    return {width, heightForWidth(width)};
}

QSize TwoLineText::minimumSizeHint() const
{
    return {4 * fontMetrics().averageCharWidth(), fontMetrics().lineSpacing()};
}

void TwoLineText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics = fontMetrics();
    // The first baseline sits at the ascent, so the top line starts at y 0.
    qreal baseline = metrics.ascent();
    for (const QString &line : shownLines()) {
        painter.drawText(QPointF(0, baseline), line);
        baseline += metrics.lineSpacing();
    }
}

void TwoLineText::changeEvent(QEvent *event)
{
    // A new font changes the widths and line spacing that the size hints rest on.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace quillora
