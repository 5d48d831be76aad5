#pragma once

#include "foundation/Async.h"
#include "services/app/UpdateCheckState.h"
#include "services/app/Updater.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace quillora {

class UpdateDelegate;
class UpdaterDelegate;
class UpdateWindow;

// Starts the software-update framework with the application and publishes the state of the
// user's update checks for the About pane. The framework (an Updater) then checks on its own
// and shows its own window for a found update; whatever it reports, from its own checks or
// the user's, changes the state the same way. Main thread only, teardown included.
class UpdateManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(quillora::UpdateCheckState checkState READ checkState NOTIFY checkStateChanged)

public:
    // Makes the updater, already started, reporting to `delegate`.
    using UpdaterFactory = std::function<std::unique_ptr<Updater>(UpdaterDelegate &delegate)>;
    // Waits like sleepFor: false when cut short by the token.
    using Sleep = std::function<QCoro::Task<bool>(std::chrono::milliseconds, CancellationToken)>;

    // How long "up to date" and an error stay before the state returns to idle.
    static constexpr std::chrono::seconds stateResetDelay {5};

    // Created on first use, never released; creating it starts the feed updater.
    static UpdateManager &shared();
    // The window the shared manager's updater shows a found update in. Set by the app before
    // the first shared(); without it a found update only changes the state.
    static void setSharedUpdateWindow(std::unique_ptr<UpdateWindow> window);

    // For tests. `sleep` empty: sleepFor.
    explicit UpdateManager(const UpdaterFactory &makeUpdater, Sleep sleep = {}, QObject *parent = nullptr);
    ~UpdateManager() override;

    UpdateCheckState checkState() const { return m_checkState; }
    // The framework's updater: whether a check may start now.
    const Updater &controller() const { return *m_controller; }

    // The user's check: nothing when the updater says a check may not start now, else the
    // state becomes checking until the updater reports.
    void checkForUpdates();

Q_SIGNALS:
    // Emitted on every assignment, also when the value stays the same.
    void checkStateChanged(const quillora::UpdateCheckState &checkState);

private:
    void setCheckState(const UpdateCheckState &state);
    // Returns the state to idle after `delay`, unless it has changed meanwhile.
    QCoro::Task<> scheduleStateReset(std::chrono::milliseconds delay);

    UpdateCheckState m_checkState = UpdateCheckState::idle();
    std::unique_ptr<UpdateDelegate> m_delegate;
    // After the delegate it reports to, so it goes first.
    std::unique_ptr<Updater> m_controller;
    Sleep m_sleep;
    // Last: ends a pending reset before anything else of the manager goes.
    Lifetime m_lifetime;
};

} // namespace quillora
