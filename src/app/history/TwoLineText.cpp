#include "app/history/TwoLineText.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <optional>

namespace quillora {

namespace {

constexpr qsizetype RememberedWidths = 4;
constexpr QChar Ellipsis(0x2026);

// A paragraph ends at a line feed, a carriage return or any other paragraph separator of the
// bidirectional algorithm; the direction of each paragraph is its own.
bool endsParagraph(QChar c)
{
    return c.direction() == QChar::DirB;
}

// Where the next thing to show starts at or after `from`: blank lines and the space that
// starts a paragraph show nothing. The text's size when nothing is left.
qsizetype nextShown(const QString &text, qsizetype from)
{
    while (from < text.size() && text.at(from).isSpace())
        ++from;
    return from;
}

// The first `length` characters of `text`, never ending inside a surrogate pair.
QStringView prefixOf(QStringView text, qsizetype length)
{
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate())
        ++length;
    return text.left(length);
}

QString withoutTrailingSpace(QString text)
{
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

// The last shown line: `rest` on one line, its line breaks as spaces, cut with an ellipsis
// where it must; with an ellipsis too when more text follows it.
QString lastLine(QStringView rest, bool moreFollows, const QFontMetrics &metrics, int available)
{
    QString line = rest.toString();
    line.replace(QChar::LineSeparator, u' ');
    line = withoutTrailingSpace(line);
    if (moreFollows)
        line += Ellipsis;
    return metrics.elidedText(line, Qt::ElideRight, available);
}

struct Paragraph {
    QList<TwoLineText::Line> lines;
    // Where the text after the paragraph's shown lines goes on.
    qsizetype next;
};

// The at most `wanted` lines of the paragraph starting at `start` when its first `length`
// characters settle them: the lines need the line after them laid out in full, and an
// ellipsis must cut what the prefix holds of the rest. Nothing when a longer prefix is needed.
std::optional<Paragraph> wrapParagraph(const QString &text, qsizetype start, qsizetype length, int wanted,
                                       Qt::LayoutDirection direction, const QFont &font, int available)
{
    QStringView paragraph = prefixOf(QStringView(text).mid(start), length);
    qsizetype end = text.size();
    bool whole = start + paragraph.size() == text.size();
    for (qsizetype i = 0; i < paragraph.size(); ++i) {
        if (endsParagraph(paragraph.at(i))) {
            paragraph = paragraph.left(i);
            end = start + i;
            whole = true;
            break;
        }
    }
    // Whether anything is shown after the paragraph's own text: asked only of its last line.
    const auto moreFollows = [&] { return !whole || nextShown(text, end) < text.size(); };
    const QFontMetrics metrics(font);
    const auto line = [&](QString shown) { return TwoLineText::Line{std::move(shown), direction}; };

    if (wanted == 1) {
        const QString shown = lastLine(paragraph, moreFollows(), metrics, available);
        // All the prefix holds fits: more of the paragraph may fit too.
        if (!whole && shown == withoutTrailingSpace(paragraph.toString()) + Ellipsis)
            return std::nullopt;
        return Paragraph{{line(shown)}, end};
    }

    QTextLayout layout(paragraph.toString(), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    // The wanted lines, one whole line after them and the start of another: where the wanted
    // lines break no longer depends on where the prefix ends.
    const int settling = wanted + 2;
    QList<QTextLine> laidOut;
    layout.beginLayout();
    while (laidOut.size() < settling) {
        QTextLine next = layout.createLine();
        if (!next.isValid())
            break;
        next.setLineWidth(available);
        laidOut.append(next);
    }
    layout.endLayout();
    if (!whole && laidOut.size() < settling)
        return std::nullopt;

    Paragraph result{{}, nextShown(text, end)};
    for (const QTextLine &laid : laidOut) {
        if (result.lines.size() == wanted - 1) {
            // The last line wanted takes the rest of the paragraph.
            const QStringView rest = paragraph.mid(laid.textStart());
            const QString shown = lastLine(rest, moreFollows(), metrics, available);
            if (!whole && shown == withoutTrailingSpace(rest.toString()) + Ellipsis)
                return std::nullopt;
            result.lines.append(line(shown));
            break;
        }
        result.lines.append(line(withoutTrailingSpace(paragraph.mid(laid.textStart(), laid.textLength()).toString())));
    }
    return result;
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

Qt::LayoutDirection TwoLineText::paragraphDirection(const QString &text, qsizetype start)
{
    // As the bidirectional algorithm finds a paragraph's level: the first strong character
    // outside isolates, up to the paragraph's end.
    int isolates = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirB:
            return Qt::LeftToRight;
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
            ++isolates;
            break;
        case QChar::DirPDI:
            isolates = qMax(isolates - 1, 0);
            break;
        case QChar::DirL:
            if (isolates == 0)
                return Qt::LeftToRight;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            if (isolates == 0)
                return Qt::RightToLeft;
            break;
        default:
            break;
        }
    }
    return Qt::LeftToRight;
}

QList<TwoLineText::Line> TwoLineText::wrap(const QString &text, const QFont &font, int width, qsizetype prefix)
{
    const int available = qMax(width, 1);
    QList<Line> shown;
    for (qsizetype start = nextShown(text, 0); start < text.size() && shown.size() < MaxLines;) {
        const Qt::LayoutDirection direction = paragraphDirection(text, start);
        const int wanted = MaxLines - int(shown.size());
        for (qsizetype length = qMax<qsizetype>(prefix, 1);; length *= 4) {
            if (std::optional<Paragraph> paragraph = wrapParagraph(text, start, length, wanted, direction, font, available)) {
                shown += paragraph->lines;
                start = paragraph->next;
                break;
            }
        }
    }
    if (shown.isEmpty())
        shown.append(Line());
    return shown;
}

QList<TwoLineText::Line> TwoLineText::linesAt(int width) const
{
    for (qsizetype i = 0; i < m_wrapped.size(); ++i) {
        if (m_wrapped.at(i).width == width) {
            m_wrapped.move(i, 0);
            return m_wrapped.first().lines;
        }
    }
    QList<Line> lines = wrap(m_text, font(), width, firstPrefix(font(), width));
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
    const QStringView shown = QStringView(m_text).mid(nextShown(m_text, 0));
    int width = 0;
    for (qsizetype length = 2 * 40;; length *= 4) {
        const QStringView prefix = prefixOf(shown, length);
        width = metrics.horizontalAdvance(prefix.toString());
        if (width >= column || prefix.size() == shown.size())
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
    qreal top = 0;
    for (const Line &shown : shownLines()) {
        // Each line in its paragraph's direction, against the side the paragraph starts from.
        QTextOption option(shown.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
        option.setTextDirection(shown.direction);
        option.setWrapMode(QTextOption::NoWrap);
        QTextLayout layout(shown.text, font(), this);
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
