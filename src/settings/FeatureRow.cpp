/*
 * Builds one icon-and-text row: a symbol label sized to the caption font's line height, then a
 * secondary-colour label that takes the remaining width (stretch 1).
 */
#include "settings/FeatureRow.h"

#include "settings/SettingsStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace quillora {

FeatureRow::FeatureRow(const QString &symbolName, const QString &text, QWidget *parent, Style style)
    : QWidget(parent), m_symbolName(symbolName)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QFont captionFont = SettingsStyle::caption(font());
    const int iconSize = QFontMetrics(captionFont).height();
    QLabel *icon = SettingsStyle::symbolLabel(symbolName, SettingsStyle::accentSymbol(palette()), iconSize, this);
    icon->setFixedWidth(16);
    layout->addWidget(icon, 0, Qt::AlignVCenter);

    // Feature rows use the subheadline font; Example rows reuse the caption font and add italics
    // to it.
    QFont textFont = style == Style::Feature ? SettingsStyle::subheadline(font()) : captionFont;
    textFont.setItalic(style == Style::Example);
    m_text = SettingsStyle::secondaryLabel(text, textFont, this);
    layout->addWidget(m_text, 1, Qt::AlignVCenter);
}

QString FeatureRow::text() const
{
    return m_text->text();
}

} // namespace quillora
