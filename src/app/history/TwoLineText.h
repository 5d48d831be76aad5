#pragma once

#include <QList>
#include <QString>
#include <QWidget>

namespace quillora {

// Text wrapped to its width, at most two lines: what does not fit ends the second line with
// an ellipsis. Long words break anywhere rather than widen the window. Each paragraph runs in
// the direction of its own first strong character and its lines sit against the side it
// starts from, so a Hebrew or Arabic paragraph runs right to left from the right edge
// whatever the paragraphs around it are. Blank lines show nothing: a text that starts with
// them shows its first words on the first line. Only as much of the text as two lines can
// show is laid out: a text of many pages costs what a short one does. Lets clicks through to
// the widget beneath.
class TwoLineText final : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxLines = 2;

    // One shown line, in logical order, and the direction of the paragraph it belongs to.
    struct Line {
        QString text;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool operator==(const Line &other) const = default;
    };

    explicit TwoLineText(QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);

    // The lines shown at `width`, ellipsis included.
    QList<Line> linesAt(int width) const;
    QList<Line> shownLines() const { return linesAt(width()); }

    // The lines `text` shows in `font` at `width`, each paragraph laid out from its first
    // `prefix` characters and from ever longer prefixes while a prefix cannot settle its lines.
    static QList<Line> wrap(const QString &text, const QFont &font, int width, qsizetype prefix);
    // The prefix `wrap` starts from at `width`: a few lines' worth of average characters.
    static qsizetype firstPrefix(const QFont &font, int width);
    // Right to left when the paragraph starting at `start` has a right-to-left first strong
    // character (Hebrew, Arabic...); left to right otherwise, also without any.
    static Qt::LayoutDirection paragraphDirection(const QString &text, qsizetype start);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Wrapped {
        int width;
        QList<Line> lines;
    };

    void forgetLayout();

    QString m_text;
    // The last few widths asked for: a layout pass asks for the same ones again and again.
    mutable QList<Wrapped> m_wrapped;
};

} // namespace quillora
