#pragma once

#include "platform/WindowOverlay.h"

#include "app/indicator/RecordingIndicatorWindow.h"

#include <QColor>
#include <QObject>

#include <memory>

namespace quillora {

class FloatingWindow;
class FrontmostApplication;
class RecordingIndicatorSource;
class RecordingIndicatorView;
class RecordingViewModel;
class WindowShape;

// The recording indicator as the app delegate shows and hides it: its view in a floating
// window, made at the first showing and kept. Each showing places the window again, on the
// screen of the focused window, and sizes it for the state the view shows.
class RecordingIndicatorController final : public QObject, public RecordingIndicatorWindow {
    Q_OBJECT

public:
    // The colour of the web-search mode: sRGB (0.2, 0.8, 0.8).
    static QColor perplexityColor();

    // Over the app's dictation controller (which must outlive this) and the desktop's backends.
    explicit RecordingIndicatorController(RecordingViewModel &viewModel, QObject *parent = nullptr);
    // `source` must outlive the controller. `frontmost` tells where the focused window is
    // (none: always the primary screen); `shape` cuts the window to its card; `overlay` keeps
    // it on every workspace and above a full-screen window.
    RecordingIndicatorController(RecordingIndicatorSource &source, std::unique_ptr<FrontmostApplication> frontmost,
                                 std::unique_ptr<WindowShape> shape, std::unique_ptr<WindowOverlay> overlay = nullptr,
                                 QObject *parent = nullptr);
    ~RecordingIndicatorController() override;

    void showIndicator() override;
    void hideIndicator() override;

    // The window once it was first shown, else null.
    FloatingWindow *window() const { return m_window.get(); }
    RecordingIndicatorView *view() const { return m_view; }

private:
    RecordingIndicatorSource *m_source; // a child of this when made here
    std::unique_ptr<FrontmostApplication> m_frontmost;
    std::unique_ptr<WindowShape> m_shape;
    std::unique_ptr<WindowOverlay> m_overlay;
    std::unique_ptr<FloatingWindow> m_window;
    RecordingIndicatorView *m_view = nullptr; // owned by m_window
};

} // namespace quillora
