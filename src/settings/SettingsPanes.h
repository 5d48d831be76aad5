#pragma once

#include "services/history/HistoryService.h"
#include "settings/DiagnosticsView.h"
#include "settings/SettingsWindow.h"

#include <functional>

namespace quillora {

class SessionManager;
class SettingsViewModel;
class TranscriptionEngineManager;
class UpdateManager;

// Builds the settings window's panes over the shared objects, which must outlive the window.
class SettingsPanes final {
public:
    // The account, general, transcription and translation panes.
    static SettingsWindow::PaneFactories make(SettingsViewModel &viewModel, TranscriptionEngineManager &engineManager,
                                              SessionManager &session);

    // All seven; the diagnostics' services are asked for when the about pane is made.
    static SettingsWindow::PaneFactories makeAll(SettingsViewModel &viewModel,
                                                 TranscriptionEngineManager &engineManager, SessionManager &session,
                                                 UpdateManager &updates, HistoryService history,
                                                 std::function<DiagnosticsView::Services()> diagnostics);
};

} // namespace quillora
