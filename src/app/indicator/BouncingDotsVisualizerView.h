#pragma once

#include "app/floating/DropShadow.h"
#include "app/indicator/SpringValue.h"

#include <QColor>
#include <QList>
#include <QRectF>

#include <array>
#include <vector>

class QPainter;

namespace quillora {

// The live level meter of the recording card: a row of dots that rise with the microphone
// level, each to the right a little lower, white while quiet and green when there is sound.
// Each dot follows a new level on a spring.
class BouncingDotsVisualizerView final {
public:
    // How one dot is drawn for a level.
    struct Dot {
        QColor color;
        // How far the dot is moved up from the row's centre line.
        float lift = 0;
    };

    static constexpr qreal DotSize = 12;
    static constexpr qreal Spacing = 10;

    static Dot dot(int index, float level);
    static qreal rowWidth(int dotCount) { return dotCount * DotSize + (dotCount - 1) * Spacing; }

    explicit BouncingDotsVisualizerView(int dotCount);

    int dotCount() const { return int(m_dots.size()); }
    // `animated`: the dots spring to the new level; otherwise they are there at once.
    void setLevel(float level, bool animated);
    void advance(double seconds);
    bool isSettled() const;
    // The dots as drawn now (during a spring, between levels).
    QList<Dot> shownDots() const;
    // Draws the row centred in `frame`.
    void paint(QPainter &painter, const QRectF &frame);

private:
    // What springs for one dot: the lift and the colour's four components.
    struct Motion {
        SpringValue lift;
        std::array<SpringValue, 4> rgba;
    };

    std::vector<Motion> m_dots;
    DropShadow m_shadow;
};

} // namespace quillora
