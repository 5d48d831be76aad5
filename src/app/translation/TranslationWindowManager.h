#pragma once

#include "app/translation/TranslationWindows.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace quillora {

class FrontmostApplication;
class TranslationPopupView;
class TranslationToast;
class TranslationViewModel;
class WindowActivation;

// Opens and closes the text-translation window and shows the toast after a copy, as the
// application delegate asks. One window and one view model serve every opening, so the text
// typed before survives closing. The window takes the keyboard focus from the application in
// front when it opens, and gives it back when it closes while it still has it: that is where
// the translation will be pasted. Main thread only.
class TranslationWindowManager final : public QObject, public TranslationWindows {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds toastDuration{2000};
    // The toast's lower edge above the bottom of the screen's available area.
    static constexpr int toastGap = 80;

    struct Dependencies {
        // Builds the view model at the first opening.
        std::function<std::unique_ptr<TranslationViewModel>()> makeViewModel;
        // Who has the focus before the window opens, and where (the screen to use). Null:
        // the primary screen, and the focus is not given back.
        std::unique_ptr<FrontmostApplication> frontmostApplication;
        // Null: Qt's own activation request.
        std::unique_ptr<WindowActivation> windowActivation;
        // Runs `action` once after `delay` unless `context` is gone first; empty: a Qt timer.
        std::function<void(std::chrono::milliseconds delay, QObject *context, std::function<void()> action)> scheduleAfter;

        // The desktop's: the system view model, the X11 active window and activation.
        static Dependencies system();
    };

    explicit TranslationWindowManager(Dependencies dependencies, QObject *parent = nullptr);
    ~TranslationWindowManager() override;

    void presentTranslationWindow() override;
    void dismissTranslationWindow() override;
    void showTranslationToast(const QString &message) override;

    // The window while it is open (or hidden by someone else since): null once dismissed.
    TranslationPopupView *translationWindow() const { return m_translationWindow; }
    TranslationViewModel *translationViewModel() const { return m_viewModel.get(); }
    // The toast on screen; null when none.
    TranslationToast *notificationWindow() const { return m_notificationWindow.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createWindow();
    void activateWindow();

    std::function<std::unique_ptr<TranslationViewModel>()> m_makeViewModel;
    std::unique_ptr<FrontmostApplication> m_frontmostApplication;
    std::unique_ptr<WindowActivation> m_windowActivation;
    std::function<void(std::chrono::milliseconds, QObject *, std::function<void()>)> m_scheduleAfter;

    std::unique_ptr<TranslationViewModel> m_viewModel;
    // Made at the first opening and reused; it refers to the view model, so it goes first.
    std::unique_ptr<TranslationPopupView> m_window;
    TranslationPopupView *m_translationWindow = nullptr;
    std::unique_ptr<TranslationToast> m_notificationWindow;
    // The window that had the focus before the opening; 0: none known.
    quint64 m_returnFocusTo = 0;
    // The window is to be activated as soon as it is on screen.
    bool m_activationPending = false;
};

} // namespace quillora
