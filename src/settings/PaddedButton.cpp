#include "settings/PaddedButton.h"

#include <QStyle>

namespace quillora {

PaddedButton::PaddedButton(const QString &text, QWidget *parent) : QPushButton(text, parent) { }

QSize PaddedButton::sizeHint() const
{
    QSize size = QPushButton::sizeHint();
    // The label as the style lays it out: the icon, a gap, then the text.
    int label = fontMetrics().horizontalAdvance(text());
    if (!icon().isNull())
        label += iconSize().width() + (text().isEmpty() ? 0 : 4);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    size.setWidth(qMax(size.width(), label + 2 * (SidePadding + frame)));
    return size;
}

} // namespace quillora
