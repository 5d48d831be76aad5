#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

namespace quillora {

// Text wrapped to its width, at most two lines: what does not fit ends the second line with
// an ellipsis. Long words break anywhere rather than widen the window. The text runs in the
// direction of its first strong character and sits against the side it starts from, so a
// Hebrew or Arabic text runs right to left from the right edge. Only as much of the text as
// two lines can show is laid out: a text of many pages costs what a short one does. Lets
// clicks through to the widget beneath.
class TwoLineText final : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxLines = 2;

    explicit TwoLineText(QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);
    // Right to left when the text's first strong character is (Hebrew, Arabic...); left to
    // right otherwise, also without any strong character.
    Qt::LayoutDirection textDirection() const { return m_direction; }

    // The lines shown at `width`, ellipsis included, in logical order.
    QStringList linesAt(int width) const;
    QStringList shownLines() const { return linesAt(width()); }

    // The lines `text` shows in `font` at `width`, laid out from its first `prefix`
    // characters and from ever longer prefixes while a prefix cannot settle both lines.
    static QStringList wrap(const QString &text, const QFont &font, int width, qsizetype prefix);
    // The prefix `wrap` starts from at `width`: a few lines' worth of average characters.
    static qsizetype firstPrefix(const QFont &font, int width);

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
        QStringList lines;
    };

    void forgetLayout();

    QString m_text;
    Qt::LayoutDirection m_direction = Qt::LeftToRight;
    // The last few widths asked for: a layout pass asks for the same ones again and again.
    mutable QList<Wrapped> m_wrapped;
};

} // namespace quillora
