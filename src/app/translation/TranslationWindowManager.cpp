#include "app/translation/TranslationWindowManager.h"

#include "app/floating/FloatingWindowPlacement.h"
#include "app/translation/TranslationPopupView.h"
#include "app/translation/TranslationTextEditor.h"
#include "app/translation/TranslationToast.h"
#include "platform/FrontmostApplication.h"
#include "platform/Pasteboard.h"
#include "platform/SystemBackends.h"
#include "platform/WindowActivation.h"
#include "services/logging/Logger.h"
#include "viewmodels/TranslationRoutes.h"
#include "viewmodels/TranslationViewModel.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace quillora {

namespace {
const LogHandle &transcription()
{
    return Logger::shared().transcriptionLogger;
}
} // namespace

TranslationWindowManager::Dependencies TranslationWindowManager::Dependencies::system()
{
    Dependencies dependencies;
    dependencies.makeViewModel = [] {
        return std::make_unique<TranslationViewModel>(TranslationViewModel::Dependencies::system());
    };
    dependencies.frontmostApplication = SystemBackends::frontmostApplication();
    dependencies.windowActivation = SystemBackends::windowActivation();
    return dependencies;
}

TranslationWindowManager::TranslationWindowManager(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_makeViewModel(std::move(dependencies.makeViewModel)),
      m_frontmostApplication(std::move(dependencies.frontmostApplication)),
      m_windowActivation(std::move(dependencies.windowActivation)),
      m_scheduleAfter(std::move(dependencies.scheduleAfter))
{
    if (!m_scheduleAfter) {
        m_scheduleAfter = [](std::chrono::milliseconds delay, QObject *context, std::function<void()> action) {
            QTimer::singleShot(delay, context, std::move(action));
        };
    }
}

TranslationWindowManager::~TranslationWindowManager()
{
    // A translation still running must not call back into a manager that is gone.
    if (m_viewModel)
        m_viewModel->onTranslationComplete = nullptr;
}

void TranslationWindowManager::presentTranslationWindow()
{
    transcription().debug(QStringLiteral("🔼 showTranslationPopup called"));
    if (m_translationWindow && m_translationWindow->isVisible()) {
        transcription().debug(QStringLiteral("ℹ️ Window already visible, toggling off"));
        dismissTranslationWindow();
        return;
    }
    if (m_translationWindow) {
        transcription().debug(QStringLiteral("🧹 Clearing stale window reference"));
        m_translationWindow = nullptr;
    }
    // A request of an earlier opening belongs to that window: it must not close this one.
    if (m_viewModel)
        m_viewModel->dropRunningRequest();
    if (!m_viewModel) {
        transcription().debug(QStringLiteral("🆕 Creating new TranslationViewModel"));
        m_viewModel = m_makeViewModel();
    }
    if (!m_window)
        createWindow();

    // Asked before the window shows: afterwards the window itself would be the answer.
    const std::optional<RunningApplication> front =
        m_frontmostApplication ? m_frontmostApplication->current() : std::nullopt;
    m_returnFocusTo = front ? front->windowId : 0;

    const QPointer<TranslationWindowManager> self(this);
    m_viewModel->onTranslationComplete = [self] {
        transcription().debug(QStringLiteral("📞 Translation complete callback triggered"));
        if (self)
            self->dismissTranslationWindow();
    };
    m_translationWindow = m_window.get();

    if (QScreen *screen = FloatingWindowPlacement::screenFor(front ? front->frame : QRect())) {
        const QRect area = screen->availableGeometry();
        m_window->move(FloatingWindowPlacement::centred(area, TranslationPopupView::windowSize));
    }
    m_window->editor()->setFocus();
    // Activated at its next expose, once the window manager has mapped it: a request made
    // now could reach the manager before the window does, and be dropped.
    m_activationPending = true;
    m_window->show();
    m_window->raise();
    transcription().info(QStringLiteral("✅ Translation window shown and activated"));
}

void TranslationWindowManager::createWindow()
{
    transcription().debug(QStringLiteral("🪟 Creating translation window"));
    m_window = std::make_unique<TranslationPopupView>(*m_viewModel);
    connect(m_window.get(), &TranslationPopupView::dismissRequested, this,
            &TranslationWindowManager::dismissTranslationWindow);
    m_window->winId();
    // Activation waits until the window is mapped: a window manager ignores a request for a
    // window it does not manage yet.
    m_window->windowHandle()->installEventFilter(this);
}

bool TranslationWindowManager::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && m_window && watched == m_window->windowHandle() && m_activationPending
        && m_window->windowHandle()->isExposed())
        activateWindow();
    return QObject::eventFilter(watched, event);
}

void TranslationWindowManager::activateWindow()
{
    m_activationPending = false;
    // Reopened soon after closing, Qt may still count this window as the focused one (it
    // lets a lost focus go only after a while), and then ignores the focus that comes back:
    // the window would have the keyboard while Qt delivers no key to the editor.
    if (QGuiApplication::focusWindow() == m_window->windowHandle() && !m_window->isActiveWindow())
        QApplication::setActiveWindow(m_window.get());
    if (!m_windowActivation || !m_windowActivation->activate(m_window->winId()))
        m_window->activateWindow();
}

void TranslationWindowManager::dismissTranslationWindow()
{
    transcription().debug(QStringLiteral("🔽 hideTranslationPopup called"));
    if (!m_translationWindow)
        return;
    if (m_translationWindow->isVisible()) {
        transcription().debug(QStringLiteral("👁️ Window is visible, calling orderOut"));
        const bool hadFocus = m_translationWindow->isActiveWindow();
        m_activationPending = false;
        m_translationWindow->hide();
        transcription().info(QStringLiteral("✅ Translation window hidden successfully"));
        // Back to where the user was typing, unless they went elsewhere meanwhile.
        if (hadFocus && m_returnFocusTo != 0 && m_windowActivation)
            m_windowActivation->activate(m_returnFocusTo);
    } else {
        transcription().debug(QStringLiteral("ℹ️ Window was already hidden"));
    }
    m_returnFocusTo = 0;
    if (m_viewModel) {
        m_viewModel->onTranslationComplete = nullptr;
        // The request goes with its window: its answer is neither copied nor recorded.
        m_viewModel->dropRunningRequest();
    }
    m_translationWindow = nullptr;
}

void TranslationWindowManager::showTranslationToast(const QString &message)
{
    if (m_notificationWindow) {
        m_notificationWindow->hide();
        m_notificationWindow.release()->deleteLater();
    }
    auto toast = std::make_unique<TranslationToast>(message);
    const std::optional<RunningApplication> front =
        m_frontmostApplication ? m_frontmostApplication->current() : std::nullopt;
    if (QScreen *screen = FloatingWindowPlacement::screenFor(front ? front->frame : QRect()))
        toast->move(FloatingWindowPlacement::aboveBottom(screen->availableGeometry(), TranslationToast::toastSize, toastGap));
    toast->show();
    const QPointer<TranslationToast> shown(toast.get());
    m_notificationWindow = std::move(toast);
    // Only this toast goes: a newer one lives its own full time.
    m_scheduleAfter(toastDuration, this, [this, shown] {
        if (!shown)
            return;
        shown->hide();
        if (m_notificationWindow.get() == shown)
            m_notificationWindow.reset();
    });
}

} // namespace quillora
