#pragma once

#include <QTimer>
#include <QWidget>

namespace quillora {

// The small spinning progress indicator of busy buttons and status lines. It turns only while
// it is visible.
class BusySpinner final : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget *parent = nullptr, int size = 16);

    bool isSpinning() const { return m_timer.isActive(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    static constexpr int Spokes = 12;
    int m_size;
    int m_step = 0;
    QTimer m_timer;
};

} // namespace quillora
