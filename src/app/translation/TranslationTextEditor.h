#pragma once

#include <QTextEdit>

namespace quillora {

// The text field of the translation window, plain text only: Return (or Enter) asks for the
// translation, Shift+Return breaks the line. Each paragraph runs in the direction of its own
// first strong character and starts from that side, so a Hebrew or Arabic paragraph runs
// right to left from the right edge whatever the paragraphs around it are.
class TranslationTextEditor final : public QTextEdit {
    Q_OBJECT
public:
    explicit TranslationTextEditor(QWidget *parent = nullptr);

    // The text as typed: line breaks as "\n", no-break spaces kept.
    QString text() const;
    // Replaces the text unless it is already this one (the caret stays then).
    void setTextIfDifferent(const QString &text);
    // Key chords that belong to the window's buttons even while the editor has the focus.
    void leaveToWindow(const QList<QKeySequence> &chords) { m_windowChords = chords; }

Q_SIGNALS:
    void sendRequested();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void useNaturalDirection();

    QList<QKeySequence> m_windowChords;
};

} // namespace quillora
