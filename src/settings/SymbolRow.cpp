/*
 * Lays out an icon label and a text label side by side. set() stores the symbol and both tones as
 * well as showing them, so a later palette change can recolour the text and redraw the icon. The
 * icon is tinted again into a fixed 16 px pixmap on each of those calls.
 */
#include "settings/SymbolRow.h"

#include "settings/SymbolIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace quillora {

namespace {
constexpr int IconSize = 16;
}

SymbolRow::SymbolRow(QWidget *parent) : QWidget(parent), m_icon(new QLabel(this)), m_text(new QLabel(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_icon->setFixedSize(IconSize, IconSize);
    m_text->setFont(PaneStyle::subheadline(font()));
    // The text can be selected with the mouse, for example to copy a message.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_text, 1, Qt::AlignVCenter);
}

void SymbolRow::set(const QString &symbol, const QString &text, Tone iconTone, Tone textTone)
{
    m_symbol = symbol;
    m_iconTone = iconTone;
    m_textTone = textTone;
    m_text->setText(text);
    PaneStyle::setTone(m_text, textTone);
    paintIcon();
}

void SymbolRow::setWrapping(bool wrapping, int maxLines)
{
    m_text->setWordWrap(wrapping);
    // The font is set before the height cap below so the cap uses this font's line spacing.
    // Setting it also replaces any weight from setTextWeight, so call that afterwards.
    m_text->setFont(wrapping ? PaneStyle::caption(font()) : PaneStyle::subheadline(font()));
    // Three lines at a 15 px line spacing cap the text at 45 px; no wrapping, or maxLines of 0 or
    // less, removes the cap.
    m_text->setMaximumHeight(wrapping && maxLines > 0 ? maxLines * m_text->fontMetrics().lineSpacing() : QWIDGETSIZE_MAX);
    // This is the horizontal layout the constructor installed.
    auto *row = static_cast<QHBoxLayout *>(layout());
    const Qt::Alignment alignment = wrapping ? Qt::AlignTop : Qt::AlignVCenter;
    row->setAlignment(m_icon, alignment);
    row->setAlignment(m_text, alignment);
}

void SymbolRow::setSpacing(int spacing)
{
    layout()->setSpacing(spacing);
}

void SymbolRow::setTextWeight(QFont::Weight weight)
{
    QFont font = m_text->font();
    font.setWeight(weight);
    m_text->setFont(font);
}

int SymbolRow::maximumTextHeight() const
{
    return m_text->maximumHeight();
}

QString SymbolRow::text() const
{
    return m_text->text();
}

void SymbolRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Before the first set() there is no symbol to redraw.
    if (event->type() == QEvent::PaletteChange && !m_symbol.isEmpty()) {
        PaneStyle::setTone(m_text, m_textTone);
        paintIcon();
    }
}

void SymbolRow::paintIcon()
{
    m_icon->setPixmap(PaneStyle::tinted(SymbolIcons::icon(m_symbol), IconSize, PaneStyle::color(m_iconTone, palette())));
}

} // namespace quillora
