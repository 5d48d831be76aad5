/*
 * Turns the shared view model, engine manager, session and other services into per-tab factories
 * for the settings window, each building a fresh pane under the parent it is given. make covers
 * four tabs, and makeAll starts from its map and adds the API keys, privacy and about tabs.
 * Objects passed by reference are captured by reference, so they must outlive every factory call.
 * The history handle and the diagnostics function are copied into their closures.
 */
#include "settings/SettingsPanes.h"

#include "settings/AboutPane.h"
#include "settings/AccountPane.h"
#include "settings/ApiKeysPane.h"
#include "settings/GeneralPane.h"
#include "settings/PrivacyPane.h"
#include "settings/TranscriptionPane.h"
#include "settings/TranslationPane.h"

namespace quillora {

SettingsWindow::PaneFactories SettingsPanes::make(SettingsViewModel &viewModel,
                                                  TranscriptionEngineManager &engineManager, SessionManager &session)
{
    using Navigate = SettingsWindow::NavigateToTab;
    SettingsWindow::PaneFactories panes;
    panes[SettingsTab::Account] = [&viewModel, &session](QWidget *parent, const Navigate &) -> QWidget * {
        return new AccountPane(viewModel, session, parent);
    };
    panes[SettingsTab::General] = [&viewModel](QWidget *parent, const Navigate &) -> QWidget * {
        return new GeneralPane(viewModel, parent);
    };
    panes[SettingsTab::Transcription] = [&viewModel, &engineManager](QWidget *parent, const Navigate &) -> QWidget * {
        return new TranscriptionPane(viewModel, engineManager, parent);
    };
    panes[SettingsTab::Translation] = [&viewModel](QWidget *parent, const Navigate &) -> QWidget * {
        return new TranslationPane(viewModel, parent);
    };
    return panes;
}

SettingsWindow::PaneFactories SettingsPanes::makeAll(SettingsViewModel &viewModel,
                                                     TranscriptionEngineManager &engineManager, SessionManager &session,
                                                     UpdateManager &updates, HistoryService history,
                                                     std::function<DiagnosticsView::Services()> diagnostics)
{
    using Navigate = SettingsWindow::NavigateToTab;
    SettingsWindow::PaneFactories panes = make(viewModel, engineManager, session);
    // navigate is a reference that the window passes only for this call, so the pane keeps a copy
    // of it. The pane reports tabs as ints, and a number outside 0 to 6 finds no tab and is
    // dropped.
    panes[SettingsTab::ApiKeys] = [&viewModel, &engineManager](QWidget *parent, const Navigate &navigate) -> QWidget * {
        auto *pane = new ApiKeysPane(viewModel, engineManager, parent);
        pane->navigateToTab = [navigate](int tab) {
            if (const std::optional<SettingsTab> to = settingsTabFromIndex(tab))
                navigate(*to);
        };
        return pane;
    };
    panes[SettingsTab::Privacy] = [&viewModel, &engineManager, history](QWidget *parent, const Navigate &) -> QWidget * {
        return new PrivacyPane(viewModel, engineManager, history, parent);
    };
    // diagnostics() runs each time the about pane is built, so every new pane gets the services as
    // they are at that moment.
    panes[SettingsTab::About] = [&viewModel, &updates, diagnostics](QWidget *parent, const Navigate &) -> QWidget * {
        return new AboutPane(viewModel, updates, diagnostics(), parent);
    };
    return panes;
}

} // namespace quillora
