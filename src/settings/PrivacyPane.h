#pragma once

#include "foundation/Async.h"
#include "services/history/HistoryService.h"

#include <QCoro/QCoroTask>

#include <QWidget>

class QMessageBox;
class QPushButton;

namespace quillora {

class FormSection;
class SettingsViewModel;
class TranscriptionEngineManager;

// The "Privacy" pane: where audio and text go under the current settings, and clearing the
// whole history after a confirmation.
class PrivacyPane final : public QWidget {
    Q_OBJECT

public:
    PrivacyPane(SettingsViewModel &viewModel, TranscriptionEngineManager &engineManager, HistoryService history,
                QWidget *parent = nullptr);

    // The confirmation while it is open, else null.
    QMessageBox *clearConfirmation() const { return m_confirmation; }

private:
    // Redraws the lines once the key's state is known; a later refresh supersedes an earlier one.
    QCoro::Task<> refresh();
    void confirmClear();

    SettingsViewModel &m_viewModel;
    TranscriptionEngineManager &m_engineManager;
    HistoryService m_history;
    FormSection *m_dataSection;
    QMessageBox *m_confirmation = nullptr;
    quint64 m_refreshes = 0;
    // Last: ends the member coroutines' waits before anything else of the pane goes.
    Lifetime m_lifetime;
};

} // namespace quillora
