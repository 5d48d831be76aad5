#pragma once

#include "settings/PaddedButton.h"

class QTimer;

namespace quillora {

// A push button whose label can show a small spinning progress indicator before its text
// while the work it started runs.
class SpinnerButton final : public PaddedButton {
    Q_OBJECT

public:
    explicit SpinnerButton(const QString &text, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

private:
    void drawFrame();

    QTimer *m_timer;
    // The spinner's colour on the button as it is drawn enabled, and disabled (a button is
    // mostly disabled while its work runs).
    QColor m_enabledColor;
    QColor m_disabledColor;
    bool m_busy = false;
    int m_angle = 0;
};

} // namespace quillora
