#pragma once

#include <QElapsedTimer>
#include <QPointF>

class QPainter;

namespace quillora {

// The busy sign of the processing card: a ring of white dots, fading from the first to the
// last, that turns clockwise once a second from the moment it appears.
class SpinnerDotsView final {
public:
    static constexpr qreal DotSize = 8;
    static constexpr qreal Radius = 20;
    // The angle between neighbouring dots, whatever their number.
    static constexpr qreal Step = 45;

    // The opacity of dot `index` at `rotation` degrees: from 0.3 at the ring's start
    // towards 1 all the way round.
    static qreal dotOpacity(int index, qreal rotation);
    // Where the centre of dot `index` lies relative to the ring's centre when the whole
    // ring is turned by `ringAngle` degrees clockwise (y grows downwards).
    static QPointF dotCentre(int index, qreal ringAngle);

    explicit SpinnerDotsView(int dotCount);

    int dotCount() const { return m_dotCount; }
    // A new spinner at rotation 0 that starts turning now.
    void appear();
    // Stops turning and goes back to rotation 0.
    void disappear();
    bool isTurning() const { return m_clock.isValid(); }
    // How far the ring has turned now, in degrees (0 while it does not turn).
    qreal ringAngle() const;
    // Draws the ring centred on `centre`.
    void paint(QPainter &painter, QPointF centre) const;

private:
    int m_dotCount;
    // The rotation the ring is being animated to: 0 at rest, 360 once it appeared. The dots'
    // opacities are worked out from it, and 0 and 360 give the same ones, so each dot keeps
    // its opacity while the ring turns.
    qreal m_rotation = 0;
    QElapsedTimer m_clock;
};

} // namespace quillora
