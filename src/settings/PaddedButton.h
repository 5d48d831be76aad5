#pragma once

#include <QPushButton>

namespace quillora {

// A push button that keeps the same room on each side of its label whatever the label's
// length. The desktop's style sizes a button to its text plus its own margins, which some
// styles (Fusion: 4 pixels) keep so small that a long label all but touches the edges, while
// a short one is widened to the style's minimum width.
class PaddedButton : public QPushButton {
    Q_OBJECT

public:
    // The least room between the label and the button's frame, on each side.
    static constexpr int SidePadding = 12;

    explicit PaddedButton(const QString &text = {}, QWidget *parent = nullptr);

    QSize sizeHint() const override;
};

} // namespace quillora
