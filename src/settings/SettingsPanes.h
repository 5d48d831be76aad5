#pragma once

#include "settings/SettingsWindow.h"

namespace quillora {

class SessionManager;
class SettingsViewModel;
class TranscriptionEngineManager;

// Builds the settings window's panes over the shared objects, which must outlive the window.
class SettingsPanes final {
public:
    // The account, general, transcription and translation panes.
    static SettingsWindow::PaneFactories make(SettingsViewModel &viewModel, TranscriptionEngineManager &engineManager,
                                              SessionManager &session);
};

} // namespace quillora
