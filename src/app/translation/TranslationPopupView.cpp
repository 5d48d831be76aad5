/*
 * Builds and runs the translation popup. The constructor lays out the editor, the counter, the
 * error row and the button row, binds the keyboard chords, and connects the widgets to the view
 * model in both directions. Edits flow from the editor into the view model's input text. The view
 * model's change signals flow back into the show slots, which refresh the editor, counter, error
 * row and Translate button. Those same slots are called once at the end of construction so the
 * window starts in step with the model.
 */
#include "app/translation/TranslationPopupView.h"

#include "app/floating/SystemColors.h"
#include "app/translation/TranslationTextEditor.h"
#include "foundation/Async.h"
#include "foundation/TextTruncation.h"
#include "settings/LineLimitedLabel.h"
#include "settings/SettingsStyle.h"
#include "settings/SpinnerButton.h"
#include "settings/SymbolIcons.h"
#include "viewmodels/TranslationViewModel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace quillora {

namespace {
// Sizes in logical pixels, as the desktop's own small labels are measured.
QFont sizedFont(const QFont &base, int pixels)
{
    QFont font = base;
    font.setPixelSize(pixels);
    return font;
}
} // namespace

// Qt::Tool combined with the frameless and stays-on-top hints gives a small, undecorated window
// above other windows. Every child widget is parented into this widget, so all of them are
// destroyed along with it.
TranslationPopupView::TranslationPopupView(TranslationViewModel &viewModel, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_viewModel(viewModel),
      m_editor(new TranslationTextEditor(this)),
      m_counter(new QLabel(this)),
      m_errorRow(new QFrame(this)),
      m_errorText(new LineLimitedLabel(2, m_errorRow)),
      m_clear(new QPushButton(QStringLiteral("Clear"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_translate(new SpinnerButton(QStringLiteral("Translate"), this))
{
    setWindowTitle(QStringLiteral("Quillora"));
    setObjectName(QStringLiteral("translationWindow"));
    // The size is fixed, so the layout below must fit inside windowSize; the editor absorbs any
    // spare height through its stretch of 1.
    setFixedSize(windowSize);
    setAutoFillBackground(true);
    // One 10-pixel caption font serves the counter and the error text. Through its line height, it
    // also sets the size of the error row's icons.
    const QFont caption = sizedFont(font(), 10);

    m_editor->setObjectName(QStringLiteral("translationEditor"));
    m_editor->setStyleSheet(QStringLiteral("QTextEdit { background: palette(base); border: 1px solid "
                                           "rgba(128, 128, 128, 77); border-radius: 8px; padding: 4px; }"));

    m_counter->setObjectName(QStringLiteral("translationCounter"));
    m_counter->setFont(caption);
    // The counter is drawn in the palette's placeholder colour on a faint grey pill, and the
    // stretches on either side centre it in its row.
    m_counter->setStyleSheet(QStringLiteral("QLabel { color: palette(placeholder-text); background: rgba(128, 128, "
                                            "128, 20); border-radius: 4px; padding: 2px 8px; }"));
    auto *counterRow = new QHBoxLayout;
    counterRow->addStretch();
    counterRow->addWidget(m_counter);
    counterRow->addStretch();

    m_errorRow->setObjectName(QStringLiteral("translationErrorRow"));
    // The tint is red at 10% opacity, written into the stylesheet as ARGB hex. The rule selects by
    // object name because QLabel is a QFrame too, so a bare QFrame selector would also paint the
    // row's labels.
    const QColor tint = SystemColors::withOpacity(SystemColors::red(), 0.1);
    m_errorRow->setStyleSheet(QStringLiteral("QFrame#translationErrorRow { background: %1; border-radius: 6px; }")
                                  .arg(tint.name(QColor::HexArgb)));
    // The red of the message and its symbol, dark or light enough to read on the row's tint.
    const QColor rowBackground = SettingsStyle::over(SystemColors::red(), tint.alpha() / 255.0,
                                                     palette().color(QPalette::Window));
    // Asks for a red that reaches TextContrast against the blended row colour, so the symbol and
    // the text share one readable red.
    const QColor errorRed = SettingsStyle::withContrast(SystemColors::red(), rowBackground, SettingsStyle::TextContrast);
    const int iconSize = QFontMetrics(caption).height();
    auto *warning = new QLabel(m_errorRow);
    warning->setObjectName(QStringLiteral("translationErrorSymbol"));
    SettingsStyle::setSymbol(warning, QStringLiteral("exclamationmark.triangle.fill"), errorRed, iconSize);
    m_errorText->setObjectName(QStringLiteral("translationError"));
    m_errorText->setFont(caption);
    SettingsStyle::setTextColor(m_errorText, errorRed);
    auto *closeError = new QToolButton(m_errorRow);
    closeError->setObjectName(QStringLiteral("translationErrorClose"));
    closeError->setAutoRaise(true);
    closeError->setIconSize(QSize(iconSize, iconSize));
    closeError->setIcon(SymbolIcons::tinted(QStringLiteral("xmark.circle.fill"), SettingsStyle::secondary(palette())));
    closeError->setProperty("symbol", QStringLiteral("xmark.circle.fill"));
    closeError->setToolTip(QStringLiteral("Dismiss"));
    // NoFocus means a click on the close button leaves the keyboard focus where it was, normally
    // in the editor.
    closeError->setFocusPolicy(Qt::NoFocus);
    // Closing only clears the view model's message; hiding the row is left to showErrorMessage.
    connect(closeError, &QToolButton::clicked, this, [this] { m_viewModel.setErrorMessage(QString()); });
    auto *errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(12, 8, 12, 8);
    errorLayout->setSpacing(8);
    // The symbol and close button are top-aligned, so they stay beside the first line when the
    // message wraps onto its second line.
    errorLayout->addWidget(warning, 0, Qt::AlignTop);
    errorLayout->addWidget(m_errorText, 1);
    errorLayout->addWidget(closeError, 0, Qt::AlignTop);

    m_clear->setObjectName(QStringLiteral("translationClear"));
    m_cancel->setObjectName(QStringLiteral("translationCancel"));
    m_translate->setObjectName(QStringLiteral("translationTranslate"));
    // Control+Backspace deletes a word in the editor; with Shift it is free.
    const QKeySequence clearChord(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace);
    // Both Return and keypad Enter with Control translate. setShortcut takes only one sequence, so
    // the keypad chord gets its own QShortcut below.
    const QKeySequence translateChord(Qt::CTRL | Qt::Key_Return);
    const QKeySequence translateByEnterChord(Qt::CTRL | Qt::Key_Enter);
    m_clear->setShortcut(clearChord);
    m_translate->setShortcut(translateChord);
    // The editor is handed these chords to ignore on ShortcutOverride, so the window's shortcuts
    // still fire while the editor has focus.
    m_editor->leaveToWindow({clearChord, translateChord, translateByEnterChord});
    m_translate->setDefault(true);
    SettingsStyle::makeProminent(m_translate);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    for (QPushButton *button : {m_clear, m_cancel, static_cast<QPushButton *>(m_translate)}) {
        button->setAutoDefault(false);
        // An Ignored horizontal policy with stretch 1 gives the three buttons equal widths
        // whatever their labels; autoDefault is cleared so a focused button does not take over as
        // default.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    // Enter on the keypad is Return too.
    auto *translateByEnter = new QShortcut(translateByEnterChord, this);
    // animateClick shows the button pressed before clicking, the same feedback its own
    // Control+Return shortcut gives.
    connect(translateByEnter, &QShortcut::activated, m_translate, &QPushButton::animateClick);
    auto *cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape clicks Cancel, which only emits dismissRequested; closing the window is left to the
    // owner.
    connect(cancel, &QShortcut::activated, m_cancel, &QPushButton::click);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(m_editor, 1);
    layout->addLayout(counterRow);
    layout->addWidget(m_errorRow);
    layout->addLayout(buttons);

    // The comparison keeps the editor and the view model from writing the same text back and forth
    // through inputTextChanged and showInputText.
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
    connect(&m_viewModel, &TranslationViewModel::canTranslateChanged, m_translate, &QPushButton::setEnabled);

    // Calling the show slots once brings the widgets in line with the model's current values
    // before any signal arrives.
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
    // Counts each step from space to non-space. Example: "  a  b" gives 2, and empty or all-space
    // text gives 0.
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
    // The view keeps nothing of translate()'s result and hands it to detach; it follows the run
    // only through the view model's signals.
    detach(m_viewModel.translate());
}

void TranslationPopupView::clear()
{
    // Clearing goes through the view model rather than the editor, and the editor follows through
    // inputTextChanged.
    m_viewModel.setInputText(QString());
    m_viewModel.setErrorMessage(QString());
}

void TranslationPopupView::showInputText(const QString &text)
{
    // When the text already matches, setTextIfDifferent returns early, so text that came from the
    // editor itself leaves its cursor where it was.
    m_editor->setTextIfDifferent(text);
    m_counter->setText(counterText(text));
    // The counter widens as its numbers grow: laid out now rather than on the next turn of the
    // event loop, so that no paint or grab in between shows it cut to its old width.
    layout()->activate();
    // Clear is enabled only while there is input.
    m_clear->setEnabled(!text.isEmpty());
}

void TranslationPopupView::showErrorMessage(const QString &message)
{
    m_errorText->setFullText(message);
    // The row shows for any non-null message, even an empty one; a null QString, as clear and the
    // close button set, hides it.
    m_errorRow->setVisible(!message.isNull());
}

void TranslationPopupView::showTranslating(bool translating)
{
    m_translate->setText(translating ? QStringLiteral("Translating...") : QStringLiteral("Translate"));
    m_translate->setBusy(translating);
}

void TranslationPopupView::mousePressEvent(QMouseEvent *event)
{
    // Presses the controls do not take move the window.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    // With no native window, or when the system refuses the move, the press falls through to
    // QWidget's default handling.
    QWidget::mousePressEvent(event);
}

} // namespace quillora
