#include "services/app/UpdateManager.h"

#include "services/app/FeedUpdater.h"
#include "services/app/UpdateDelegate.h"
#include "services/app/UpdateWindow.h"

namespace quillora {

namespace {
std::unique_ptr<UpdateWindow> &sharedUpdateWindow()
{
    static std::unique_ptr<UpdateWindow> window;
    return window;
}
} // namespace

void UpdateManager::setSharedUpdateWindow(std::unique_ptr<UpdateWindow> window)
{
    sharedUpdateWindow() = std::move(window);
}

UpdateManager &UpdateManager::shared()
{
    static auto *manager = new UpdateManager([](UpdaterDelegate &delegate) {
        auto updater = std::make_unique<FeedUpdater>(delegate, std::move(sharedUpdateWindow()),
                                                     FeedUpdater::Environment::system());
        updater->start();
        return updater;
    });
    return *manager;
}

UpdateManager::UpdateManager(const UpdaterFactory &makeUpdater, Sleep sleep, QObject *parent)
    : QObject(parent), m_delegate(std::make_unique<UpdateDelegate>()), m_sleep(std::move(sleep))
{
    if (!m_sleep)
        m_sleep = [](std::chrono::milliseconds duration, CancellationToken token) {
            return sleepFor(duration, std::move(token));
        };
    m_controller = makeUpdater(*m_delegate);
    // The delegate and its callbacks go with the manager, and reports on their way to it
    // with them: a callback never finds the manager gone.
    m_delegate->onUpdateFound = [this](const QString &version) {
        // Stays until something else changes it.
        setCheckState(UpdateCheckState::available(version));
    };
    m_delegate->onNoUpdate = [this] {
        setCheckState(UpdateCheckState::upToDate());
        scheduleStateReset(stateResetDelay);
    };
    m_delegate->onError = [this](const QString &message) {
        setCheckState(UpdateCheckState::error(message));
        scheduleStateReset(stateResetDelay);
    };
}

UpdateManager::~UpdateManager() = default;

void UpdateManager::setCheckState(const UpdateCheckState &state)
{
    m_checkState = state;
    Q_EMIT checkStateChanged(state);
}

void UpdateManager::checkForUpdates()
{
    if (!m_controller->canCheckForUpdates())
        return;
    setCheckState(UpdateCheckState::checking());
    // A tray application has no frame of its own to bring forward: the updater's window
    // raises itself when it shows.
    m_controller->checkForUpdates();
}

QCoro::Task<> UpdateManager::scheduleStateReset(std::chrono::milliseconds delay)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const UpdateCheckState remembered = m_checkState;
    co_await m_sleep(delay, alive.token());
    alive.check();
    if (m_checkState == remembered)
        setCheckState(UpdateCheckState::idle());
}

} // namespace quillora
