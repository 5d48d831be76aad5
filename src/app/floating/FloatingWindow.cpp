#include "app/floating/FloatingWindow.h"

#include "platform/WindowOverlay.h"
#include "platform/WindowShape.h"

#include <QEvent>
#include <QWindow>

namespace quillora {

FloatingWindow::FloatingWindow(QWidget *content, std::unique_ptr<WindowShape> shape,
                               std::unique_ptr<WindowOverlay> overlay)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                           | Qt::NoDropShadowWindowHint),
      m_content(content), m_shape(std::move(shape)), m_overlay(std::move(overlay))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    m_content->setParent(this);
    m_content->setGeometry(rect());
}

FloatingWindow::~FloatingWindow() = default;

void FloatingWindow::setOpaqueShape(const QPainterPath &shape)
{
    m_opaqueShape = shape;
    applyShape();
}

void FloatingWindow::place(const QRect &frame)
{
    setGeometry(frame);
    // A hidden window gets its resize event only when shown; the content must fit now.
    m_content->setGeometry(QRect(QPoint(), frame.size()));
}

void FloatingWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Before the window is mapped, so it never shows uncut.
    applyShape();
    if (m_overlay && windowHandle()) {
        const std::optional<quint64> fullScreen = m_overlay->prepare(*windowHandle());
        std::unique_ptr<QWindow> previous = std::move(m_stackedWith);
        if (fullScreen)
            m_stackedWith.reset(QWindow::fromWinId(WId(*fullScreen)));
        // Read when the window is mapped, which comes next.
        windowHandle()->setTransientParent(m_stackedWith.get());
    }
    if (QWindow *handle = windowHandle())
        handle->installEventFilter(this);
}

void FloatingWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_shapedOnScreen = false;
    // The other program's window is wrapped only while ours is stacked over it: a wrapper
    // left behind would still count among our windows to whoever lists them.
    if (m_stackedWith) {
        if (QWindow *handle = windowHandle())
            handle->setTransientParent(nullptr);
        m_stackedWith.reset();
    }
}

bool FloatingWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Once on screen the window may sit in a window manager's frame, which changes how it
    // must be cut; once per showing, as cutting it can expose it again.
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()
        && !m_shapedOnScreen) {
        m_shapedOnScreen = true;
        applyShape();
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_content->setGeometry(rect());
}

void FloatingWindow::applyShape()
{
    // The shape belongs to the native window, which exists once the window was shown.
    if (!m_shape || !windowHandle() || !testAttribute(Qt::WA_WState_Created))
        return;
    m_shape->setOpaqueRegion(*windowHandle(), QRegion(m_opaqueShape.toFillPolygon().toPolygon()));
}

} // namespace quillora
