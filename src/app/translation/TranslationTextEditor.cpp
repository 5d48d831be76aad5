#include "app/translation/TranslationTextEditor.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace quillora {

namespace {
bool isReturn(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

Qt::KeyboardModifiers withoutKeypad(Qt::KeyboardModifiers modifiers)
{
    return modifiers & ~Qt::KeypadModifier;
}
} // namespace

TranslationTextEditor::TranslationTextEditor(QWidget *parent) : QTextEdit(parent)
{
    // What is pasted or dropped arrives as plain text.
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setUndoRedoEnabled(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    QFont font = this->font();
    font.setPixelSize(14);
    setFont(font);
    useNaturalDirection();
    connect(this, &QTextEdit::textChanged, this, &TranslationTextEditor::useNaturalDirection);
}

QString TranslationTextEditor::text() const
{
    // toPlainText() would turn no-break spaces into plain ones.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void TranslationTextEditor::setTextIfDifferent(const QString &text)
{
    if (this->text() == text)
        return;
    setPlainText(text);
    moveCursor(QTextCursor::End);
    useNaturalDirection();
}

// The direction is never fixed (a paste can bring a paragraph format along): each paragraph
// takes it from its first strong character. The document's leading alignment is mirrored
// per paragraph by the layout, so a right-to-left one starts on the right.
void TranslationTextEditor::useNaturalDirection()
{
    QTextDocument *document = this->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (format.layoutDirection() == Qt::LayoutDirectionAuto && !format.hasProperty(QTextFormat::BlockAlignment))
            continue;
        QTextBlockFormat natural = format;
        natural.setLayoutDirection(Qt::LayoutDirectionAuto);
        natural.clearProperty(QTextFormat::BlockAlignment);
        QTextCursor(block).setBlockFormat(natural);
    }
    QTextOption option = document->defaultTextOption();
    if (option.textDirection() != Qt::LayoutDirectionAuto || option.alignment() != Qt::AlignLeft) {
        option.setTextDirection(Qt::LayoutDirectionAuto);
        option.setAlignment(Qt::AlignLeft);
        document->setDefaultTextOption(option);
    }
}

bool TranslationTextEditor::event(QEvent *event)
{
    // Plain and Shift+Return are the field's own keys: no window shortcut takes them. The
    // window's chords go to the window even where the editor has a use for them.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = withoutKeypad(key->modifiers());
        if (isReturn(key) && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
            event->accept();
            return true;
        }
        const QKeySequence chord(key->keyCombination());
        if (m_windowChords.contains(chord)) {
            event->ignore();
            return true;
        }
    }
    return QTextEdit::event(event);
}

void TranslationTextEditor::keyPressEvent(QKeyEvent *event)
{
    if (!isReturn(event)) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers modifiers = withoutKeypad(event->modifiers());
    if (modifiers == Qt::ShiftModifier) {
        // A paragraph break, not the line separator Qt gives Shift+Return: the text keeps a
        // plain "\n".
        textCursor().insertBlock();
        ensureCursorVisible();
    } else if (modifiers == Qt::NoModifier) {
        Q_EMIT sendRequested();
    }
    // Return with other modifiers (a disabled Translate shortcut) does nothing.
    event->accept();
}

} // namespace quillora
