#pragma once

#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

namespace quillora {

class LineLimitedLabel;
class SpinnerButton;
class TranslationTextEditor;
class TranslationViewModel;

// The text-translation window: a frameless window, kept above others, moved by dragging its
// background. The editor, a character and word counter, the error row while there is an
// error, and Clear (Control+Shift+Backspace), Cancel (Escape) and Translate (Control+Return;
// Return in the editor). It reads and writes the view model; Cancel only asks its owner to
// close it (dismissRequested).
class TranslationPopupView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize windowSize{450, 280};

    explicit TranslationPopupView(TranslationViewModel &viewModel, QWidget *parent = nullptr);

    // "12 chars · 3 words": characters as typed, white space included.
    static QString counterText(const QString &text);
    static int wordCount(const QString &text);

    TranslationTextEditor *editor() const { return m_editor; }

Q_SIGNALS:
    void dismissRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void startTranslation();
    void clear();
    void showInputText(const QString &text);
    void showErrorMessage(const QString &message);
    void showTranslating(bool translating);

    TranslationViewModel &m_viewModel;
    TranslationTextEditor *m_editor;
    QLabel *m_counter;
    QFrame *m_errorRow;
    LineLimitedLabel *m_errorText;
    QPushButton *m_clear;
    QPushButton *m_cancel;
    SpinnerButton *m_translate;
};

} // namespace quillora
