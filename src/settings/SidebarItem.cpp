/*
 * Paints a sidebar row by hand instead of through the style. sizeHint adds the fixed paddings, the
 * icon column and the text width, and paintEvent lays out the same columns, so the two must change
 * together. The selected flag is set from outside and changes only the painting.
 */
#include "settings/SidebarItem.h"

#include "settings/SettingsStyle.h"
#include "settings/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

namespace quillora {

namespace {
constexpr int HorizontalPadding = 16;
constexpr int VerticalPadding = 10;
constexpr int IconColumn = 20;
constexpr int IconSize = 16;
constexpr int Spacing = 12;
constexpr qreal CornerRadius = 8;
} // namespace

SidebarItem::SidebarItem(SettingsTab tab, QWidget *parent) : QAbstractButton(parent), m_tab(tab)
{
    setText(settingsTabTitle(tab));
    setAccessibleName(settingsTabTitle(tab));
    setFont(SettingsStyle::subheadline(font()));
    // Tab key only, so a click does not take focus and the focus frame shows only during keyboard
    // navigation.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Hover events make the row repaint when the mouse enters or leaves, which the underMouse()
    // shade below needs.
    setAttribute(Qt::WA_Hover);
}

void SidebarItem::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QSize SidebarItem::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int height = qMax(IconSize, metrics.height()) + 2 * VerticalPadding;
    // With a 60 px title and a 17 px font height: width 2·16 + 20 + 12 + 60 = 124, height max(16,
    // 17) + 20 = 37.
    return QSize(2 * HorizontalPadding + IconColumn + Spacing + metrics.horizontalAdvance(text()), height);
}

QSize SidebarItem::minimumSizeHint() const
{
    // Same as sizeHint, so a layout never narrows the row below its full title.
    return sizeHint();
}

void SidebarItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colors = palette();
    if (m_selected) {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect()), CornerRadius, CornerRadius);
        painter.fillPath(background, SettingsStyle::accentFill(colors));
    } else if (isDown() || underMouse()) {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect()), CornerRadius, CornerRadius);
        QColor hover = colors.color(QPalette::Text);
        // A pressed row takes the text colour at 12% opacity and a hovered one at 6%; the selected
        // fill wins over both.
        hover.setAlphaF(isDown() ? 0.12 : 0.06);
        painter.fillPath(background, hover);
    }

    const QColor selectedText = colors.color(QPalette::HighlightedText);
    const QColor iconColor = m_selected ? selectedText : SettingsStyle::secondary(colors);
    const QRect iconColumn(HorizontalPadding, 0, IconColumn, height());
    const QRect iconRect(QPoint(0, 0), QSize(IconSize, IconSize));
    SymbolIcons::tinted(settingsTabSymbol(m_tab), iconColor)
        .paint(&painter, iconRect.translated(iconColumn.center() - iconRect.center()));

    painter.setPen(m_selected ? selectedText : colors.color(QPalette::Text));
    // Text starts 12 px after the icon column (x = 48) and stops 16 px short of the right edge,
    // matching the left padding.
    const QRect textRect(iconColumn.right() + 1 + Spacing, 0, width() - iconColumn.right() - Spacing - HorizontalPadding,
                         height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());

    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // Inset by 2 px so the frame sits inside the rounded fill.
        option.rect = rect().adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

} // namespace quillora
