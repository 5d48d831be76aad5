#pragma once

#include "services/history/HistoryService.h"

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
    void refresh();
    void confirmClear();

    SettingsViewModel &m_viewModel;
    TranscriptionEngineManager &m_engineManager;
    HistoryService m_history;
    FormSection *m_dataSection;
    QMessageBox *m_confirmation = nullptr;
};

} // namespace quillora
