#pragma once

#include <QWidget>

namespace quillora {

// Draws the widget it covers as if at a lower opacity: a layer of the window's colour over
// it, passing every click through. Unlike an opacity effect it needs no picture of the
// widget drawn beforehand, which (for widgets without a background of their own) kept what
// the window had shown at that place before.
class DimmingVeil final : public QWidget {
    Q_OBJECT
public:
    explicit DimmingVeil(QWidget *covered);

    // 1.0: the widget as it is (the veil hidden); lower: dimmer.
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_opacity = 1.0;
};

} // namespace quillora
