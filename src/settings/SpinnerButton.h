#pragma once

#include <QPushButton>

class QTimer;

namespace quillora {

// A push button whose label can show a small spinning progress indicator before its text
// while the work it started runs.
class SpinnerButton final : public QPushButton {
    Q_OBJECT

public:
    explicit SpinnerButton(const QString &text, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

private:
    void drawFrame();

    QTimer *m_timer;
    bool m_busy = false;
    int m_angle = 0;
};

} // namespace quillora
