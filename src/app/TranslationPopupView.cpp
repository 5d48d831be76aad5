/*
 * A frameless, always-on-top tool window for translating text, built over a TranslationViewModel:
 * an editor, a character and word counter, a dismissible error row, and Clear, Cancel and
 * Translate buttons. Edits flow from the editor into the view model, and the view model's change
 * signals flow back into the show methods. The constructor calls those show methods once, so the
 * window opens in the model's current state. Pressing any empty area moves the window through the
 * window system.
 */
#include "app/TranslationPopupView.h"

#include "app/TranslationTextEditor.h"
#include "foundation/Async.h"
#include "foundation/TextTruncation.h"
#include "viewmodels/TranslationViewModel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace quillora {

namespace {
// Sizes in logical pixels, as the desktop's own small labels are measured.
QFont sizedFont(const QFont &base, int pixels)
{
    QFont font = base;
    // The pixel size replaces the inherited point size; family and style stay.
    font.setPixelSize(pixels);
    return font;
}
} // namespace

TranslationPopupView::TranslationPopupView(TranslationViewModel &viewModel, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_viewModel(viewModel),
      m_editor(new TranslationTextEditor(this)),
      m_counter(new QLabel(this)),
      m_errorRow(new QFrame(this)),
      m_errorText(new QLabel(m_errorRow)),
      m_clear(new QPushButton(QStringLiteral("Clear"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_translate(new QPushButton(QStringLiteral("Translate"), this))
{
    setWindowTitle(QStringLiteral("Quillora"));
    setObjectName(QStringLiteral("translationWindow"));
    // Fixed, so the layout never resizes the window.
    setFixedSize(windowSize);
    setAutoFillBackground(true);
    // One caption font sizes the counter, the error text and the warning icon.
    const QFont caption = sizedFont(font(), 10);

    m_editor->setObjectName(QStringLiteral("translationEditor"));
    m_editor->setStyleSheet(QStringLiteral("QTextEdit { background: palette(base); border: 1px solid "
                                           "rgba(128, 128, 128, 77); border-radius: 8px; padding: 4px; }"));

    m_counter->setObjectName(QStringLiteral("translationCounter"));
    m_counter->setFont(caption);
    m_counter->setStyleSheet(QStringLiteral("QLabel { color: palette(placeholder-text); background: rgba(128, 128, "
                                            "128, 20); border-radius: 4px; padding: 2px 8px; }"));
    auto *counterRow = new QHBoxLayout;
    counterRow->addStretch();
    counterRow->addWidget(m_counter);
    counterRow->addStretch();

    m_errorRow->setObjectName(QStringLiteral("translationErrorRow"));
    m_errorRow->setStyleSheet(QStringLiteral("QFrame#translationErrorRow { background: rgba(255, 59, 48, 26); "
                                             "border-radius: 6px; }"));
    auto *warning = new QLabel(m_errorRow);
    // The icon is as tall as one caption line.
    const int iconSize = QFontMetrics(caption).height();
    warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize, iconSize));
    m_errorText->setObjectName(QStringLiteral("translationError"));
    m_errorText->setFont(caption);
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setStyleSheet(QStringLiteral("QLabel { color: rgb(255, 59, 48); }"));
    // At most two lines.
    m_errorText->setMaximumHeight(2 * QFontMetrics(caption).lineSpacing());
    auto *closeError = new QToolButton(m_errorRow);
    closeError->setObjectName(QStringLiteral("translationErrorClose"));
    closeError->setAutoRaise(true);
    closeError->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    closeError->setToolTip(QStringLiteral("Dismiss"));
    // Clicking it leaves keyboard focus in the editor.
    closeError->setFocusPolicy(Qt::NoFocus);
    // A null string goes through the view model, whose errorMessageChanged reaches
    // showErrorMessage and hides the row.
    connect(closeError, &QToolButton::clicked, this, [this] { m_viewModel.setErrorMessage(QString()); });
    auto *errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(12, 8, 12, 8);
    errorLayout->setSpacing(8);
    errorLayout->addWidget(warning);
    errorLayout->addWidget(m_errorText, 1);
    errorLayout->addWidget(closeError);

    m_clear->setObjectName(QStringLiteral("translationClear"));
    m_cancel->setObjectName(QStringLiteral("translationCancel"));
    m_translate->setObjectName(QStringLiteral("translationTranslate"));
    // Control+Backspace deletes a word in the editor; with Shift it is free.
    const QKeySequence clearChord(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace);
    const QKeySequence translateChord(Qt::CTRL | Qt::Key_Return);
    const QKeySequence translateByEnterChord(Qt::CTRL | Qt::Key_Enter);
    m_clear->setShortcut(clearChord);
    m_translate->setShortcut(translateChord);
    // The same three chords that the window's shortcuts below use.
    m_editor->leaveToWindow({clearChord, translateChord, translateByEnterChord});
    m_translate->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    for (QPushButton *button : {m_clear, m_cancel, m_translate}) {
        button->setAutoDefault(false);
        // The size hint is ignored and each button has stretch 1, so the three share the row
        // equally and a longer label such as "Translating..." does not widen its button.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    // Enter on the keypad is Return too.
    auto *translateByEnter = new QShortcut(translateByEnterChord, this);
    // Keypad Enter shows the button being pressed, then its clicked signal starts the translation
    // like Control+Return.
    connect(translateByEnter, &QShortcut::activated, m_translate, &QPushButton::animateClick);
    auto *cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape clicks Cancel, which emits dismissRequested.
    connect(cancel, &QShortcut::activated, m_cancel, &QPushButton::click);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(m_editor, 1);
    layout->addLayout(counterRow);
    layout->addWidget(m_errorRow);
    layout->addLayout(buttons);

    // Writes to the model only when the text differs, so the model's inputTextChanged, which
    // reaches setTextIfDifferent, does not loop back here.
    connect(m_editor, &QTextEdit::textChanged, this, [this] {
        const QString text = m_editor->text();
        if (text != m_viewModel.inputText())
            m_viewModel.setInputText(text);
    });
    connect(m_editor, &TranslationTextEditor::sendRequested, this, &TranslationPopupView::startTranslation);
    connect(m_clear, &QPushButton::clicked, this, &TranslationPopupView::clear);
    connect(m_cancel, &QPushButton::clicked, this, &TranslationPopupView::dismissRequested);
    connect(m_translate, &QPushButton::clicked, this, &TranslationPopupView::startTranslation);
    connect(&m_viewModel, &TranslationViewModel::inputTextChanged, this, &TranslationPopupView::showInputText);
    connect(&m_viewModel, &TranslationViewModel::errorMessageChanged, this, &TranslationPopupView::showErrorMessage);
    connect(&m_viewModel, &TranslationViewModel::isTranslatingChanged, this, &TranslationPopupView::showTranslating);
    // Translate is enabled exactly when the view model can translate.
    connect(&m_viewModel, &TranslationViewModel::canTranslateChanged, m_translate, &QPushButton::setEnabled);

    // Brings the widgets into the model's current state, since the connections above fire only on
    // later changes.
    showInputText(m_viewModel.inputText());
    showErrorMessage(m_viewModel.errorMessage());
    showTranslating(m_viewModel.isTranslating());
    m_translate->setEnabled(m_viewModel.canTranslate());
    m_editor->setFocus();
}

QString TranslationPopupView::counterText(const QString &text)
{
    return QStringLiteral("%1 chars · %2 words").arg(characterCount(text)).arg(wordCount(text));
}

int TranslationPopupView::wordCount(const QString &text)
{
    // Counts the starts of non-space runs: "  two  words " gives 2; empty or all-space text gives
    // 0.
    int words = 0;
    bool inWord = false;
    for (const QChar character : text) {
        const bool space = character.isSpace();
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

void TranslationPopupView::startTranslation()
{
    // The translate task is handed to detach and not awaited; its progress returns through the
    // view model's signals.
    detach(m_viewModel.translate());
}

void TranslationPopupView::clear()
{
    // The view model's signals then update the editor, the counter, Clear and the error row.
    m_viewModel.setInputText(QString());
    m_viewModel.setErrorMessage(QString());
}

void TranslationPopupView::showInputText(const QString &text)
{
    m_editor->setTextIfDifferent(text);
    m_counter->setText(counterText(text));
    // Clear is disabled while the input is empty, even when an error is shown.
    m_clear->setEnabled(!text.isEmpty());
}

void TranslationPopupView::showErrorMessage(const QString &message)
{
    m_errorText->setText(message);
    // The row hides only for a null string; an empty, non-null message keeps it visible. Dismiss
    // and clear both pass a null QString.
    m_errorRow->setVisible(!message.isNull());
}

void TranslationPopupView::showTranslating(bool translating)
{
    // Only the label changes; whether the button is enabled still follows canTranslate.
    m_translate->setText(translating ? QStringLiteral("Translating...") : QStringLiteral("Translate"));
}

// Presses on the child controls reach those controls first; only the window's own area gets here.
void TranslationPopupView::mousePressEvent(QMouseEvent *event)
{
    // Presses the controls do not take move the window.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        // startSystemMove returned true, so the window system moves the window and the press goes
        // no further.
        event->accept();
        return;
    }
    // Other buttons, or a platform without system moves, fall back to QWidget's handling.
    QWidget::mousePressEvent(event);
}

} // namespace quillora
