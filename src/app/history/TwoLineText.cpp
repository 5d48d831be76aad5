#include "app/history/TwoLineText.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <optional>

namespace quillora {

namespace {

constexpr qsizetype RememberedWidths = 4;

// The first `length` characters of `text`, never ending inside a surrogate pair.
QString prefixOf(const QString &text, qsizetype length)
{
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate())
        ++length;
    return text.left(length);
}

// The lines of `text` when its first `length` characters settle them: the shown lines
// need the line after them laid out in full, and an ellipsis must cut what the prefix
// holds of the rest. Nothing when a longer prefix is needed.
std::optional<QStringList> wrapPrefix(const QString &text, qsizetype length, const QFont &font, int width)
{
    QString prefix = prefixOf(text, length);
    const bool whole = prefix.size() == text.size();
    // Line breaks of the text stay breaks; the layout knows them as line separators.
    prefix.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    prefix.replace(u'\n', QChar::LineSeparator);
    prefix.replace(u'\r', QChar::LineSeparator);
    const int available = qMax(width, 1);

    QTextLayout layout(prefix, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // The shown lines, one whole line after them and the start of another: where the shown
    // lines break no longer depends on where the prefix ends.
    constexpr int Settling = TwoLineText::MaxLines + 2;
    QList<QTextLine> lines;
    layout.beginLayout();
    while (lines.size() < Settling) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(available);
        lines.append(line);
    }
    layout.endLayout();
    if (!whole && lines.size() < Settling)
        return std::nullopt;

    const QFontMetrics metrics(font);
    QStringList shown;
    for (const QTextLine &line : lines) {
        if (shown.size() == TwoLineText::MaxLines)
            break;
        const int end = line.textStart() + line.textLength();
        QString text = prefix.mid(line.textStart(), line.textLength());
        if (shown.size() == TwoLineText::MaxLines - 1 && end < prefix.size()) {
            // The last line takes the rest, its breaks as spaces, and ends where it must.
            QString rest = prefix.mid(line.textStart());
            rest.replace(QChar::LineSeparator, u' ');
            text = metrics.elidedText(rest, Qt::ElideRight, available);
            // All the prefix holds fits: more of the text may fit too.
            if (!whole && text == rest)
                return std::nullopt;
        }
        while (!text.isEmpty() && (text.back().isSpace() || text.back() == QChar::LineSeparator))
            text.chop(1);
        shown.append(text);
    }
    if (shown.isEmpty())
        shown.append(QString());
    return shown;
}

} // namespace

TwoLineText::TwoLineText(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TwoLineText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_direction = m_text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    forgetLayout();
}

void TwoLineText::forgetLayout()
{
    m_wrapped.clear();
    updateGeometry();
    update();
}

qsizetype TwoLineText::firstPrefix(const QFont &font, int width)
{
    // Twice the average characters of the lines `wrap` lays out; scripts of narrower
    // characters take another round.
    const int average = qMax(QFontMetrics(font).averageCharWidth(), 1);
    return 2 * qsizetype(MaxLines + 2) * (qMax(width, 1) / average + 1);
}

QStringList TwoLineText::wrap(const QString &text, const QFont &font, int width, qsizetype prefix)
{
    for (qsizetype length = qMax<qsizetype>(prefix, 1);; length *= 4) {
        if (std::optional<QStringList> lines = wrapPrefix(text, length, font, width))
            return *lines;
    }
}

QStringList TwoLineText::linesAt(int width) const
{
    for (qsizetype i = 0; i < m_wrapped.size(); ++i) {
        if (m_wrapped.at(i).width == width) {
            m_wrapped.move(i, 0);
            return m_wrapped.first().lines;
        }
    }
    QStringList lines = wrap(m_text, font(), width, firstPrefix(font(), width));
    m_wrapped.prepend({width, lines});
    if (m_wrapped.size() > RememberedWidths)
        m_wrapped.removeLast();
    return lines;
}

int TwoLineText::heightForWidth(int width) const
{
    return int(linesAt(width).size()) * fontMetrics().lineSpacing();
}

QSize TwoLineText::sizeHint() const
{
    // As wide as the text on one line, up to a reasonable column; as high as it then wraps.
    // A long text is measured only as far as it takes to pass the column.
    const QFontMetrics metrics = fontMetrics();
    const int column = 40 * metrics.averageCharWidth();
    int width = 0;
    for (qsizetype length = 2 * 40;; length *= 4) {
        const QString prefix = prefixOf(m_text, length);
        width = metrics.horizontalAdvance(prefix);
        if (width >= column || prefix.size() == m_text.size())
            break;
    }
    width = qMin(width, column);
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
    // Every line in the text's own direction, against the side it starts from.
    QTextOption option(m_direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    option.setTextDirection(m_direction);
    option.setWrapMode(QTextOption::NoWrap);
    qreal top = 0;
    for (const QString &shown : shownLines()) {
        QTextLayout layout(shown, font(), this);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(width());
            // On the font's baseline, whichever fallback font a script needed.
            line.setPosition(QPointF(0, top + metrics.ascent() - line.ascent()));
        }
        layout.endLayout();
        layout.draw(&painter, QPointF());
        top += metrics.lineSpacing();
    }
}

void TwoLineText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        forgetLayout();
    QWidget::changeEvent(event);
}

} // namespace quillora
