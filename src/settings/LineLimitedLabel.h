#pragma once

#include <QLabel>

namespace quillora {

// A wrapped label cut to a number of lines; the last line shown is cut with "…" (at its end
// unless told otherwise) when the text goes on, and the whole text is the tooltip.
class LineLimitedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit LineLimitedLabel(int maxLines, QWidget *parent = nullptr, Qt::TextElideMode elideMode = Qt::ElideRight);

    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }
    // The text as shown: at most maxLines lines.
    QStringList shownLines() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relayout();

    int m_maxLines;
    Qt::TextElideMode m_elideMode;
    QString m_fullText;
};

} // namespace quillora
