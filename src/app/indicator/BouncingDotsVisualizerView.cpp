/*
 * Turns a microphone level into a row of dots and animates them toward it on springs. `dot` gives
 * the target colour and lift for one dot at one level. `setLevel` hands those targets to five
 * springs per dot: the lift and four colour components. `advance` steps the springs, and
 * `shownDots` reads their current values. `paint` draws those values centred in a frame. The
 * constructor calls `setLevel` once, so the dots start at rest at level zero before any `advance`.
 */
#include "app/indicator/BouncingDotsVisualizerView.h"

#include "app/floating/SystemColors.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {
// The spring the dots follow a new level with: 0.3 s response, damping fraction 0.6.
SpringValue spring(double tolerance)
{
    return SpringValue(0.3, 0.6, tolerance);
}

// A NaN opacity draws fully opaque instead of spreading NaN into the colour.
qreal opacityOf(float value)
{
    return std::isnan(value) ? 1.0 : std::clamp<qreal>(value, 0, 1);
}

// A dot counts as settled only when its lift and all four colour springs are.
template<typename Motion>
bool settled(const Motion &motion)
{
    return motion.lift.isSettled()
           && std::all_of(motion.rgba.begin(), motion.rgba.end(), [](const SpringValue &c) { return c.isSettled(); });
}
} // namespace

BouncingDotsVisualizerView::Dot BouncingDotsVisualizerView::dot(int index, float level)
{
    Dot dot;
    // Below 0.1 the dot is faint white, whatever the level. From 0.1 up the green's opacity is 0.6
    // + 0.4 × level, so 0.1 gives 0.64 and 1.0 gives 1.0.
    dot.color = level < 0.1f ? SystemColors::withOpacity(Qt::white, 0.4)
                             : SystemColors::withOpacity(SystemColors::green(), opacityOf(level * 0.4f + 0.6f));
    // Each dot to the right sits 0.03 lower; the step is worked out in double precision and
    // added to the level as a float.
    float effective = level + static_cast<float>(static_cast<double>(index) * -0.15 * 0.2);
    // Written as a negated comparison so a NaN level also falls to zero, not only a negative one.
    if (!(effective >= 0))
        effective = 0;
    // For example, level 0.5 at index 0 lifts 30 × 0.5^0.7 ≈ 18.5. Level 0 at any index lifts 0 +
    // 2.5.
    dot.lift = 30.0f * std::pow(effective, 0.7f);
    // A quiet dot still hovers a little.
    if (effective < 0.08f)
        dot.lift += 2.5f;
    return dot;
}

BouncingDotsVisualizerView::BouncingDotsVisualizerView(int dotCount) : m_shadow(6, QPointF(0, 3))
{
    for (int i = 0; i < dotCount; ++i)
        m_dots.push_back(Motion{spring(0.05), {spring(0.002), spring(0.002), spring(0.002), spring(0.002)}});
    setLevel(0, false);
}

void BouncingDotsVisualizerView::setLevel(float level, bool animated)
{
    for (int i = 0; i < dotCount(); ++i) {
        const Dot target = dot(i, level);
        Motion &motion = m_dots[i];
        float components[4];
        // The colour is split into components so that each one can spring on its own.
        target.color.getRgbF(&components[0], &components[1], &components[2], &components[3]);
        if (animated) {
            motion.lift.setTarget(target.lift);
            for (int c = 0; c < 4; ++c)
                motion.rgba[c].setTarget(components[c]);
        } else {
            // Resetting moves a spring to the value at once, with no motion.
            motion.lift.reset(target.lift);
            for (int c = 0; c < 4; ++c)
                motion.rgba[c].reset(components[c]);
        }
    }
}

void BouncingDotsVisualizerView::advance(double seconds)
{
    for (Motion &motion : m_dots) {
        motion.lift.advance(seconds);
        for (SpringValue &component : motion.rgba)
            component.advance(seconds);
        // At rest: drawn exactly at the level's place.
        if (settled(motion)) {
            motion.lift.reset(motion.lift.target());
            for (SpringValue &component : motion.rgba)
                component.reset(component.target());
        }
    }
}

bool BouncingDotsVisualizerView::isSettled() const
{
    return std::all_of(m_dots.begin(), m_dots.end(), [](const Motion &motion) { return settled(motion); });
}

// The spring values are clamped to 0–1 because an underdamped spring overshoots its target.
QList<BouncingDotsVisualizerView::Dot> BouncingDotsVisualizerView::shownDots() const
{
    QList<Dot> dots;
    for (const Motion &motion : m_dots) {
        const auto component = [&](int c) { return float(std::clamp(motion.rgba[c].value(), 0.0, 1.0)); };
        dots.append(Dot{QColor::fromRgbF(component(0), component(1), component(2), component(3)),
                        float(motion.lift.value())});
    }
    return dots;
}

void BouncingDotsVisualizerView::paint(QPainter &painter, const QRectF &frame)
{
    const QList<Dot> dots = shownDots();
    // Both offsets centre the row of unlifted dots on the frame's centre. Lift then moves a dot up
    // by lowering its y.
    const qreal left = frame.center().x() - rowWidth(dotCount()) / 2;
    const qreal top = frame.center().y() - DotSize / 2;
    painter.save();
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < dots.size(); ++i) {
        const QRectF circle(left + i * (DotSize + Spacing), top - dots[i].lift, DotSize, DotSize);
        QPainterPath shape;
        shape.addEllipse(circle);
        // The shadow is drawn first, so the fill covers it.
        m_shadow.paint(painter, shape, SystemColors::withOpacity(dots[i].color, 0.4));
        QLinearGradient fill(circle.center().x(), circle.top(), circle.center().x(), circle.bottom());
        fill.setColorAt(0, SystemColors::withOpacity(dots[i].color, 0.9));
        fill.setColorAt(1, dots[i].color);
        painter.fillPath(shape, fill);
    }
    painter.restore();
}

} // namespace quillora
