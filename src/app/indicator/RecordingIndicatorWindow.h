#pragma once

namespace quillora {

// The floating window that shows the dictation state over the application being dictated
// into. It never takes the keyboard focus.
class RecordingIndicatorWindow {
public:
    virtual ~RecordingIndicatorWindow() = default;

    // Places the window on the current screen and shows it without activating anything.
    virtual void showIndicator() = 0;
    virtual void hideIndicator() = 0;
};

} // namespace quillora
