#pragma once

#include "settings/SettingsStyle.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <optional>

namespace quillora::test {

// The contrast of what a button's label draws, read from the button as rendered: the label's
// own pixels against the background pixels of the same rows, so that a style's shading of the
// fill (a gradient, a lightened colour) counts as the user sees it.
struct DrawnContrast {
    QColor mark;       // the label's most contrasting pixel: where text or icon is fully drawn
    QColor background; // the least contrasting background beside it
    double ratio = 0;

    QString describe() const
    {
        return QStringLiteral("%1 on %2: %3").arg(mark.name(), background.name()).arg(ratio, 0, 'f', 2);
    }
};

namespace detail {

inline QImage drawn(QAbstractButton *button)
{
    QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1);
    return image;
}

// The fill on row `y`, read just inside the button's edge where no label reaches: the style's
// frame is at most a few pixels wide.
inline QColor fillOnRow(const QImage &image, int y)
{
    return image.pixelColor(qMin(3, image.width() / 2), y);
}

// The rows a label of `button`'s font is drawn on, in the middle of the button; above and
// below them are the frame and the rounded corners.
inline std::pair<int, int> labelRows(const QAbstractButton *button, const QImage &image)
{
    const int band = qMin(image.height(), button->fontMetrics().height());
    const int top = (image.height() - band) / 2;
    return {top, top + band};
}

// `marks`: where the label draws. The mark is its pixel of most contrast with its row's fill;
// the ratio, that mark against the fill of every row the label draws on.
template<typename IsMark>
std::optional<DrawnContrast> measure(const QImage &image, std::pair<int, int> rowsOfLabel, IsMark isMark)
{
    DrawnContrast result;
    QList<int> rows;
    double best = 0;
    for (int y = rowsOfLabel.first; y < rowsOfLabel.second; ++y) {
        const QColor fill = fillOnRow(image, y);
        bool any = false;
        for (int x = 5; x < image.width() - 5; ++x) {
            if (!isMark(x, y))
                continue;
            any = true;
            const double ratio = SettingsStyle::contrastRatio(image.pixelColor(x, y), fill);
            if (ratio > best) {
                best = ratio;
                result.mark = image.pixelColor(x, y);
            }
        }
        if (any)
            rows.append(y);
    }
    if (rows.isEmpty())
        return std::nullopt;
    result.ratio = 1e9;
    for (const int y : std::as_const(rows)) {
        const QColor fill = fillOnRow(image, y);
        const double ratio = SettingsStyle::contrastRatio(result.mark, fill);
        if (ratio < result.ratio) {
            result.ratio = ratio;
            result.background = fill;
        }
    }
    return result;
}

} // namespace detail

// The whole label, text and icon: every pixel that differs from its row's fill.
inline std::optional<DrawnContrast> drawnLabelContrast(QAbstractButton *button)
{
    const QImage image = detail::drawn(button);
    return detail::measure(image, detail::labelRows(button, image), [&](int x, int y) {
        return SettingsStyle::contrastRatio(image.pixelColor(x, y), detail::fillOnRow(image, y)) > 1.2;
    });
}

// The icon alone: the pixels that change when it is swapped for a clear one of its size.
inline std::optional<DrawnContrast> drawnIconContrast(QAbstractButton *button)
{
    const QIcon icon = button->icon();
    const QImage with = detail::drawn(button);
    QPixmap clear(button->iconSize());
    clear.fill(Qt::transparent);
    button->setIcon(QIcon(clear));
    const QImage without = detail::drawn(button);
    button->setIcon(icon);
    return detail::measure(with, detail::labelRows(button, with),
                           [&](int x, int y) { return with.pixel(x, y) != without.pixel(x, y); });
}

} // namespace quillora::test
