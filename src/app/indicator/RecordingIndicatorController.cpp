/*
 * Builds the recording indicator's view and floating window on the first showIndicator call, then
 * places the window again on every showing. The first constructor makes its own source over the
 * view model and takes the desktop's backends; the second takes them from the caller. The shape
 * and overlay backends are moved into the window when it is made, so only that first window ever
 * gets them. The view's cardShapeChanged signal keeps the window's opaque shape in step with the
 * card between showings.
 */
#include "app/indicator/RecordingIndicatorController.h"

#include "app/floating/FloatingWindow.h"
#include "app/indicator/RecordingIndicatorPlacement.h"
#include "app/indicator/RecordingIndicatorSource.h"
#include "app/indicator/RecordingIndicatorView.h"
#include "app/indicator/RecordingViewModelSource.h"
#include "platform/FrontmostApplication.h"
#include "platform/SystemBackends.h"
#include "platform/WindowOverlay.h"
#include "platform/WindowShape.h"

#include <QGuiApplication>
#include <QScreen>

namespace quillora {

QColor RecordingIndicatorController::perplexityColor()
{
    return QColor::fromRgbF(0.2f, 0.8f, 0.8f);
}

// The source gets this as its QObject parent, so it is deleted with the controller.
RecordingIndicatorController::RecordingIndicatorController(RecordingViewModel &viewModel, QObject *parent)
    : QObject(parent), m_source(new RecordingViewModelSource(viewModel, this)),
      m_frontmost(SystemBackends::frontmostApplication()), m_shape(SystemBackends::windowShape()),
      m_overlay(SystemBackends::windowOverlay())
{
}

RecordingIndicatorController::RecordingIndicatorController(RecordingIndicatorSource &source,
                                                           std::unique_ptr<FrontmostApplication> frontmost,
                                                           std::unique_ptr<WindowShape> shape,
                                                           std::unique_ptr<WindowOverlay> overlay, QObject *parent)
    : QObject(parent), m_source(&source), m_frontmost(std::move(frontmost)), m_shape(std::move(shape)),
      m_overlay(std::move(overlay))
{
}

RecordingIndicatorController::~RecordingIndicatorController() = default;

void RecordingIndicatorController::showIndicator()
{
    // Runs once: after this m_shape and m_overlay are empty, having been moved into the window.
    if (!m_window) {
        m_view = new RecordingIndicatorView(*m_source, perplexityColor());
        m_window = std::make_unique<FloatingWindow>(m_view, std::move(m_shape), std::move(m_overlay));
        // The window is the connection's context, so the connection ends when the window is
        // destroyed.
        connect(m_view, &RecordingIndicatorView::cardShapeChanged, m_window.get(),
                [this] { m_window->setOpaqueShape(m_view->cardShape()); });
    }

    const QList<QScreen *> screens = QGuiApplication::screens();
    if (!screens.isEmpty()) {
        // Each screen's geometry, free area and scale, in the order Qt lists them, so an index
        // into areas is also an index into screens.
        QList<RecordingIndicatorPlacement::Screen> areas;
        for (const QScreen *screen : screens)
            areas.append({screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()});
        std::optional<QRect> focused;
        // Without a frontmost backend, or with no frontmost application, focused stays empty and
        // the primary screen is chosen.
        if (m_frontmost) {
            if (const std::optional<RunningApplication> application = m_frontmost->current())
                focused = application->frame;
        }
        // indexOf gives -1 when the primary screen is not in the list; clamping makes that the
        // first screen.
        const int primary = std::max(0, int(screens.indexOf(QGuiApplication::primaryScreen())));
        const int chosen = RecordingIndicatorPlacement::screenFor(areas, primary, focused);
        // The error card can be larger than the usual window; it grows upwards and to
        // both sides, its bottom edge where the usual window's is.
        m_window->place(RecordingIndicatorPlacement::frame(areas[chosen].availableGeometry, m_view->windowSize()));
    } else {
        // With no screen at all the window keeps its position and only takes the view's current
        // size.
        m_window->place(QRect(m_window->pos(), m_view->windowSize()));
    }
    // Set again on each showing, since the view's state and size may have changed while it was
    // hidden.
    m_window->setOpaqueShape(m_view->cardShape());
    m_window->show();
}

void RecordingIndicatorController::hideIndicator()
{
    if (m_window)
        m_window->hide();
}

} // namespace quillora
