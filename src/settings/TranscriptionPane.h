#pragma once

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace quillora {

class FormSection;

class BusySpinner;
class LineLimitedLabel;
class OnDeviceEngineState;
class SettingsViewModel;
class TranscriptionEngineManager;

// The "Transcription" pane: the engine choice, the on-device model's state with Download and
// Retry (and the download's progress), the cloud engine's description and the spoken
// language. The choice and the model live in the engine manager, the language in the view
// model; the pane only shows them and forwards the user's actions.
class TranscriptionPane final : public QWidget {
    Q_OBJECT
public:
    TranscriptionPane(SettingsViewModel &viewModel, TranscriptionEngineManager &engineManager,
                      QWidget *parent = nullptr);

    // Starts the model preparation (download when needed, load, warm up) without waiting for
    // it; it goes on when the pane closes, and its outcome shows through the manager's state.
    void downloadModel();
    // Drops the engine, shows the idle state, then prepares again as downloadModel does.
    void retryModel();

private:
    void showEngine();
    void showModelState();
    void showProgress(qint64 received, qint64 total);
    void showLanguage();

    SettingsViewModel &m_viewModel;
    TranscriptionEngineManager &m_engineManager;
    QButtonGroup *m_engines;
    QLabel *m_engineDescription;
    FormSection *m_modelSection;
    FormSection *m_cloudSection;
    QLabel *m_statusSymbol;
    BusySpinner *m_spinner;
    LineLimitedLabel *m_statusText;
    QProgressBar *m_progress;
    QPushButton *m_download;
    QPushButton *m_retry;
    QComboBox *m_language;
};

} // namespace quillora
