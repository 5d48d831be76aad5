#pragma once

#include "foundation/Async.h"
#include "viewmodels/SettingsViewModel.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

class QFileDialog;
class QLabel;
class QPushButton;

namespace quillora {

class AudioDeviceDiscovery;
class DiagnosticsExport;
class KeyboardService;
class KeychainService;
class Logger;
class MicrophonePermission;
class Pasteboard;
class SymbolRow;
class SystemFacts;
class TranscriptionEngineManager;
class UserDefaults;

// The diagnostics block of the About pane: whether what dictation needs is in place, the
// engine, input device and account, a plain-text summary for the clipboard and a full
// report (the summary and the recent log) saved to a file the user picks.
class DiagnosticsView final : public QWidget {
    Q_OBJECT

public:
    using ScheduleAfter = SettingsViewModel::ScheduleAfter;

    // What the view reads. Pointers are not owned and must outlive the view.
    struct Services {
        TranscriptionEngineManager *engineManager = nullptr;
        KeyboardService *keyboard = nullptr;
        std::shared_ptr<KeychainService> keychain;
        std::shared_ptr<MicrophonePermission> microphonePermission;
        std::shared_ptr<AudioDeviceDiscovery> audioDevices;
        UserDefaults *defaults = nullptr;
        // Read on a worker thread: it must outlive any export the view started.
        const Logger *logger = nullptr;
        std::shared_ptr<Pasteboard> pasteboard;
        std::shared_ptr<SystemFacts> systemFacts;
        // Runs `action` once after `delay` unless `context` is gone first; empty: a Qt timer.
        ScheduleAfter scheduleAfter;

        // The shared services, the desktop's backends and this machine's facts.
        static Services system();
    };

    static constexpr std::chrono::milliseconds copiedDuration{2000};
    static constexpr int reportedLogMinutes = 30;

    DiagnosticsView(SettingsViewModel &viewModel, Services services, QWidget *parent = nullptr);
    ~DiagnosticsView() override;

    // The summary's lines, read from the live state now (the key's through the keychain).
    QCoro::Task<QString> diagnosticsSummary() const;
    QCoro::Task<QString> accountDescription() const;
    QString inputDeviceName() const;
    QString transcriptionLanguageName() const;
    QString dictationTranslationSummary() const;
    QString textTranslationWindowState() const;
    // How keys are watched on this desktop (the way and what it leaves out).
    QString keyWatchingText() const;
    // Whole hours and minutes: "59m", "1h 0m", "25h 1m".
    static QString formatUptime(double seconds);
    // The report's suggested file name at the given local time.
    static QString suggestedFileName(const QDateTime &localTime);

    // Puts the summary on the clipboard; the button reads "Copied!" for a while.
    QCoro::Task<> copySummary();
    // Reads the recent log off the main thread and asks where to save the report in a dialog
    // that leaves the settings window usable; nothing is written unless the user confirms. A
    // report that cannot be written says why under the buttons. One export at a time per
    // window: it goes on, and the buttons of a view made meanwhile show it, when the user
    // switches panes while the dialog is open.
    QCoro::Task<> exportFullLog();

    bool isCopied() const { return m_copied; }
    bool isExporting() const;
    // The window's save dialog while it is open, else null.
    QFileDialog *saveDialog() const;

Q_SIGNALS:
    // The window's export has ended: `written` when the report reached the chosen file.
    void exportFinished(bool written);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    // The account line, once the keychain has answered; a later one supersedes it.
    QCoro::Task<> refreshAccount();
    // The microphone row, once the audio server has answered; a later one supersedes it.
    QCoro::Task<> refreshMicrophone();
    QString modelStatusText() const;
    bool microphoneGranted() const;
    // Why there is nothing to record from (empty: there is), asked on a worker thread.
    QCoro::Task<QString> microphoneUnavailableReason() const;
    // "Granted", "NOT GRANTED", or "NOT AVAILABLE (<why>)" when there is no microphone to record from.
    QCoro::Task<QString> microphoneSummary() const;
    void setCopied(bool copied);
    static QString report(const QString &generated, const QString &summary, const QString &logs);

    SettingsViewModel &m_viewModel;
    Services m_services;
    bool m_copied = false;
    // The window's; it outlives the view.
    QPointer<DiagnosticsExport> m_export;

    SymbolRow *m_accessibility;
    SymbolRow *m_microphone;
    SymbolRow *m_keyboardMonitoring;
    QLabel *m_keyWatching;
    QLabel *m_engine;
    QWidget *m_modelStatusRow;
    QLabel *m_modelStatus;
    QLabel *m_inputDevice;
    QLabel *m_account;
    QPushButton *m_copyButton;
    QPushButton *m_exportButton;
    SymbolRow *m_exportError;
    quint64 m_accountRefreshes = 0;
    quint64 m_microphoneRefreshes = 0;
    // Last: ends the member coroutines' waits before anything else of the view goes.
    Lifetime m_lifetime;
};

} // namespace quillora
