#pragma once

#include <QStringList>
#include <QWidget>

namespace quillora {

// Text wrapped to its width, at most two lines: what does not fit ends the second line with
// an ellipsis. Long words break anywhere rather than widen the window. Lets clicks through
// to the widget beneath.
class TwoLineText final : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxLines = 2;

    explicit TwoLineText(QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);

    // The lines shown at `width`, ellipsis included.
    QStringList linesAt(int width) const;
    QStringList shownLines() const { return linesAt(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_text;
};

} // namespace quillora
