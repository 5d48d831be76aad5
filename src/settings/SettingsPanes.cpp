#include "settings/SettingsPanes.h"

#include "settings/AccountPane.h"
#include "settings/GeneralPane.h"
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

} // namespace quillora
