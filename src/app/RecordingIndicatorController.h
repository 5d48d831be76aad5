#pragma once

#include <QColor>
#include <QObject>

#include <memory>

namespace quillora {

class FloatingWindow;
class FrontmostApplication;
class RecordingIndicatorSource;
class RecordingIndicatorView;
class WindowShape;

// Shows the recording indicator while dictation records, processes or shows an error, and
// hides it when dictation goes idle. Its window is made at the first showing and kept; each
// showing places it again, so it follows the focused window's screen.
class RecordingIndicatorController final : public QObject {
    Q_OBJECT

public:
    // The colour of the web-search mode: sRGB (0.2, 0.8, 0.8).
    static QColor perplexityColor();

    // `source` must outlive the controller. `frontmost` tells where the focused window is
    // (none: always the primary screen); `shape` cuts the window to its card.
    RecordingIndicatorController(RecordingIndicatorSource &source, std::unique_ptr<FrontmostApplication> frontmost,
                                 std::unique_ptr<WindowShape> shape, QObject *parent = nullptr);
    // Over the desktop's own backends.
    explicit RecordingIndicatorController(RecordingIndicatorSource &source, QObject *parent = nullptr);
    ~RecordingIndicatorController() override;

    void showRecordingIndicator();
    void hideRecordingIndicator();

    // The window once it was first shown, else null.
    FloatingWindow *window() const { return m_window.get(); }
    RecordingIndicatorView *view() const { return m_view; }

private:
    void followState();

    RecordingIndicatorSource &m_source;
    std::unique_ptr<FrontmostApplication> m_frontmost;
    std::unique_ptr<WindowShape> m_shape;
    std::unique_ptr<FloatingWindow> m_window;
    RecordingIndicatorView *m_view = nullptr; // owned by m_window
};

} // namespace quillora
