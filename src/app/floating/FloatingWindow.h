#pragma once

#include "platform/WindowOverlay.h"

#include <QPainterPath>
#include <QWidget>

#include <memory>

namespace quillora {

class WindowShape;

// A borderless window that floats above the others and never takes the keyboard focus from
// the application the user works in, with a see-through background around its content. Only
// the opaque shape given to it takes clicks; elsewhere they reach the window beneath. With an
// overlay it shows on every workspace and above a full-screen window that has the focus.
class FloatingWindow final : public QWidget {
    Q_OBJECT

public:
    // `content` fills the window and is owned by it.
    FloatingWindow(QWidget *content, std::unique_ptr<WindowShape> shape, std::unique_ptr<WindowOverlay> overlay = nullptr);
    ~FloatingWindow() override;

    QWidget *content() const { return m_content; }
    // The part that is drawn and takes clicks, in window coordinates.
    void setOpaqueShape(const QPainterPath &shape);
    QPainterPath opaqueShape() const { return m_opaqueShape; }
    // Moves and sizes the window, its content with it at once.
    void place(const QRect &frame);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyShape();

    QWidget *m_content;
    std::unique_ptr<WindowShape> m_shape;
    std::unique_ptr<WindowOverlay> m_overlay;
    // The full-screen window this one is shown as a transient of, while it is.
    std::unique_ptr<QWindow> m_stackedWith;
    QPainterPath m_opaqueShape;
    // Whether the shape was applied again since the window came on screen.
    bool m_shapedOnScreen = false;
};

} // namespace quillora
