/*
 * Builds status rows and two buttons; refresh() rewrites all of them from the services whenever
 * the engine, sign-in, e-mail or export changes, and on every showing. Answers that take time,
 * from the keychain and the audio server, arrive through coroutines that check m_lifetime after
 * each wait, and row updates also carry a counter so only the latest answer is written. Copy
 * Summary builds the summary and puts it on the pasteboard. Export Full Log goes through the
 * window's DiagnosticsExport: it builds the summary, reads the log on a worker while a non-modal
 * save dialog is open, and writes the report once both are done.
 */
#include "settings/DiagnosticsView.h"

#include "foundation/FileReplacement.h"
#include "foundation/UserDefaults.h"
#include "platform/AudioDeviceDiscovery.h"
#include "platform/MicrophonePermission.h"
#include "platform/Pasteboard.h"
#include "platform/SystemBackends.h"
#include "services/account/KeychainError.h"
#include "services/account/KeychainService.h"
#include "services/app/BundleVersion.h"
#include "services/keyboard/KeyboardService.h"
#include "services/logging/Logger.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "settings/DiagnosticsExport.h"
#include "settings/FormSection.h"
#include "settings/LinuxSystemFacts.h"
#include "settings/PaddedButton.h"
#include "settings/PaneStyle.h"
#include "settings/SymbolIcons.h"
#include "settings/SymbolRow.h"
#include "viewmodels/LanguageOptions.h"

#include <QCoro/QCoroFuture>

#include <QFileDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace quillora {

namespace {
using Tone = PaneStyle::Tone;

// The settings the report reads as they are stored.
const QString SelectedMicrophoneKey = QStringLiteral("selectedMicrophoneID");
const QString TranscriptionLanguageKey = QStringLiteral("transcriptionLanguage");
const QString EnableTranslationKey = QStringLiteral("enableTranslation");
const QString TargetLanguageKey = QStringLiteral("targetLanguage");
const QString EnableTextTranslationKey = QStringLiteral("enableTextTranslation");
const QString SoundEnabledKey = QStringLiteral("soundEnabled");
const QString LaunchAtLoginKey = QStringLiteral("launchAtLogin");
const QString DeviceIdKey = QStringLiteral("QuilloraDeviceId");

// The fixed name the summary gives the on-device engine's model line.
const QString OnDeviceEngineName = QStringLiteral("Whisper");

QString onOff(bool on)
{
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

// A status line: the label, then "OK" or "Missing" with its mark.
SymbolRow *addStatusRow(QVBoxLayout *column, const QString &label, QWidget *parent)
{
    // The stretch pushes the state to the trailing edge; the row layout becomes column's once
    // added.
    auto *row = new QHBoxLayout;
    auto *name = new QLabel(label, parent);
    name->setFont(PaneStyle::subheadline(parent->font()));
    PaneStyle::setTone(name, Tone::Secondary);
    auto *state = new SymbolRow(parent);
    state->setSpacing(4);
    state->setTextWeight(QFont::Medium);
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(state);
    column->addLayout(row);
    return state;
}

// A labelled value: the label leading, the value trailing; returns the value.
QLabel *addValueRow(QVBoxLayout *column, const QString &label, QWidget *parent, QWidget **rowOut = nullptr)
{
    // Unlike a status row, a value row is a widget of its own, so a caller can hide its label and
    // value together through rowOut.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *value = new QLabel(row);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long value (an engine's error) wraps inside the pane instead of widening it.
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto *name = new QLabel(label, row);
    // The label stays at the top while a wrapped value grows downward beside it.
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(name, 0, Qt::AlignTop);
    layout->addWidget(value, 1);
    column->addWidget(row);
    if (rowOut)
        *rowOut = row;
    return value;
}

// `missing`: what the row says when not granted.
void setGranted(SymbolRow *row, bool granted, const QString &missing = QStringLiteral("Missing"))
{
    if (granted)
        row->set(QStringLiteral("checkmark.circle.fill"), QStringLiteral("OK"), Tone::Green, Tone::Green);
    else
        row->set(QStringLiteral("xmark.circle.fill"), missing, Tone::Red, Tone::Red);
}

// Empty when the text reached `path`, else why not. The report holds the user's settings and
// log: the file is readable by the user alone.
QString writeUtf8Privately(const QString &path, const QString &text)
{
    // replace's optional holds only a failure reason, so no value becomes the empty string that
    // means written.
    return FileReplacement::replace(path, text.toUtf8()).value_or(QString());
}
} // namespace

// The shared singletons are borrowed by pointer; the keychain and the system facts are made anew
// on each call.
DiagnosticsView::Services DiagnosticsView::Services::system()
{
    Services services;
    services.engineManager = &TranscriptionEngineManager::shared();
    services.keyboard = &KeyboardService::shared();
    services.keychain = std::make_shared<KeychainService>();
    services.microphonePermission = SystemBackends::microphonePermission();
    services.audioDevices = SystemBackends::audioDeviceDiscovery();
    services.defaults = &UserDefaults::standard();
    services.logger = &Logger::shared();
    services.pasteboard = SystemBackends::clipboard();
    services.systemFacts = std::make_shared<LinuxSystemFacts>();
    return services;
}

DiagnosticsView::DiagnosticsView(SettingsViewModel &viewModel, Services services, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_services(std::move(services))
{
    // A caller may pass its own scheduler; the default single-shot timer drops the action if
    // context is destroyed first.
    if (!m_services.scheduleAfter) {
        m_services.scheduleAfter = [](std::chrono::milliseconds delay, QObject *context, std::function<void()> action) {
            QTimer::singleShot(delay, context, std::move(action));
        };
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_accessibility = addStatusRow(column, QStringLiteral("Accessibility"), this);
    m_accessibility->setObjectName(QStringLiteral("accessibilityStatus"));
    m_microphone = addStatusRow(column, QStringLiteral("Microphone"), this);
    m_microphone->setObjectName(QStringLiteral("microphoneStatus"));
    m_keyboardMonitoring = addStatusRow(column, QStringLiteral("Keyboard Monitoring"), this);
    m_keyboardMonitoring->setObjectName(QStringLiteral("keyboardMonitoringStatus"));
    m_keyWatching = addValueRow(column, QStringLiteral("Keys"), this);
    m_keyWatching->setObjectName(QStringLiteral("keyWatching"));
    m_engine = addValueRow(column, QStringLiteral("Engine"), this);
    m_engine->setObjectName(QStringLiteral("engine"));
    // Only the model status passes rowOut, because refresh hides that whole row on the cloud
    // engine.
    m_modelStatus = addValueRow(column, QStringLiteral("Model Status"), this, &m_modelStatusRow);
    m_modelStatus->setObjectName(QStringLiteral("modelStatus"));
    m_modelStatusRow->setObjectName(QStringLiteral("modelStatusRow"));
    m_inputDevice = addValueRow(column, QStringLiteral("Input Device"), this);
    m_inputDevice->setObjectName(QStringLiteral("inputDevice"));
    m_account = addValueRow(column, QStringLiteral("Account"), this);
    m_account->setObjectName(QStringLiteral("account"));

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 4, 0, 0);
    actions->setSpacing(8);
    m_copyButton = new PaddedButton({}, this);
    m_copyButton->setObjectName(QStringLiteral("copySummary"));
    // The click starts the coroutine and hands it to detach instead of awaiting it.
    connect(m_copyButton, &QPushButton::clicked, this, [this] { detach(copySummary()); });
    m_exportButton = new PaddedButton({}, this);
    m_exportButton->setObjectName(QStringLiteral("exportFullLog"));
    m_exportButton->setIcon(SymbolIcons::icon(QStringLiteral("square.and.arrow.up")));
    connect(m_exportButton, &QPushButton::clicked, this, [this] { detach(exportFullLog()); });
    actions->addWidget(m_copyButton);
    actions->addWidget(m_exportButton);
    actions->addStretch(1);
    column->addLayout(actions);
    m_exportError = new SymbolRow(this);
    m_exportError->setObjectName(QStringLiteral("exportError"));
    m_exportError->setWrapping(true);
    m_exportError->setSpacing(8);
    m_exportError->hide();
    column->addWidget(m_exportError);

    // The export may have started in a view of an earlier showing of the pane.
    m_export = DiagnosticsExport::of(this);
    // While this button is on screen, a failed export is shown in this view's error row and no
    // notice is opened over the window.
    m_export->addFailurePlace(m_exportButton);
    // changed covers start, dialog and finish, so this view's button and error row follow an
    // export begun in another view.
    connect(m_export, &DiagnosticsExport::changed, this, [this] { refresh(); });
    connect(m_export, &DiagnosticsExport::finished, this, &DiagnosticsView::exportFinished);

    const auto redraw = [this] { refresh(); };
    connect(m_services.engineManager, &TranscriptionEngineManager::engineTypeChanged, this, redraw);
    connect(m_services.engineManager, &TranscriptionEngineManager::onDeviceStateChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::isSignedInChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::userEmailChanged, this, redraw);
    // Fills every row once before the first showing.
    refresh();
}

DiagnosticsView::~DiagnosticsView() = default;

void DiagnosticsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Permissions and the key monitor are not watched: each showing reads them afresh.
    refresh();
}

void DiagnosticsView::refresh()
{
    setGranted(m_accessibility, m_services.keyboard->isAccessibilityTrusted());
    // The microphone and account rows fill in after their answers; every other row is set before
    // refresh returns.
    detach(refreshMicrophone());
    setGranted(m_keyboardMonitoring, m_services.keyboard->isMonitoring());
    m_keyWatching->setText(keyWatchingText());
    const bool cloud = m_services.engineManager->engineType() == TranscriptionEngineType::Cloud;
    m_engine->setText(cloud ? QStringLiteral("Cloud") : QStringLiteral("On-Device"));
    // The model status is still computed on cloud; its row is only hidden.
    m_modelStatusRow->setVisible(!cloud);
    m_modelStatus->setText(modelStatusText());
    m_inputDevice->setText(inputDeviceName());
    detach(refreshAccount());

    m_copyButton->setText(m_copied ? QStringLiteral("Copied!") : QStringLiteral("Copy Summary"));
    m_copyButton->setIcon(SymbolIcons::icon(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc")));
    const bool exporting = isExporting();
    m_exportButton->setText(exporting ? QStringLiteral("Saving...") : QStringLiteral("Export Full Log"));
    // Disabled while any export of the window runs, including one started from a view since
    // destroyed.
    m_exportButton->setEnabled(!exporting);
    // m_export may already be gone, in which case no failure is shown.
    const QString failure = m_export ? m_export->failureMessage() : QString();
    if (!failure.isEmpty())
        m_exportError->set(QStringLiteral("exclamationmark.triangle.fill"), failure, Tone::Red, Tone::Red);
    m_exportError->setVisible(!failure.isEmpty());
}

QCoro::Task<> DiagnosticsView::refreshAccount()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // Each call takes a new number. If refresh runs again while the keychain is still answering,
    // for example calls 1 and 2 both waiting, call 1 finds the counter at 2 and leaves the label
    // to call 2.
    const quint64 refresh = ++m_accountRefreshes;
    const QString account = co_await accountDescription();
    // Runs before any member is touched after the wait.
    alive.check();
    if (refresh == m_accountRefreshes)
        m_account->setText(account);
}

QCoro::Task<> DiagnosticsView::refreshMicrophone()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const quint64 refresh = ++m_microphoneRefreshes;
    // The counter was bumped first, so an earlier call still waiting on the audio server will drop
    // its answer when it returns.
    if (!microphoneGranted()) {
        setGranted(m_microphone, false);
        co_return;
    }
    const QString unavailable = co_await microphoneUnavailableReason();
    alive.check();
    if (refresh != m_microphoneRefreshes)
        co_return;
    // Granted with nothing to record from is not OK either: the row says why.
    if (unavailable.isEmpty())
        setGranted(m_microphone, true);
    else
        setGranted(m_microphone, false, unavailable);
}

QString DiagnosticsView::keyWatchingText() const
{
    const QString method = m_services.keyboard->keyWatchingMethod();
    // An empty method reads as "Unknown".
    return method.isEmpty() ? QStringLiteral("Unknown") : method;
}

QString DiagnosticsView::modelStatusText() const
{
    const OnDeviceEngineState state = m_services.engineManager->onDeviceState();
    // Each Kind has its own text; the return after the switch covers a value outside the enum.
    switch (state.kind()) {
    case OnDeviceEngineState::Kind::Idle:
        return QStringLiteral("Not initialized");
    case OnDeviceEngineState::Kind::Downloading:
        return QStringLiteral("Downloading model…");
    case OnDeviceEngineState::Kind::Ready:
        return QStringLiteral("Ready");
    case OnDeviceEngineState::Kind::Error:
        // An error shows the engine's own message, which the value row wraps.
        return state.message();
    }
    return {};
}

bool DiagnosticsView::microphoneGranted() const
{
    // Only Authorized counts; every other status reads as not granted.
    return m_services.microphonePermission->status() == MicrophonePermission::Status::Authorized;
}

QCoro::Task<QString> DiagnosticsView::microphoneUnavailableReason() const
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // The audio server may take its whole time limit to answer (or not answer at all): the
    // window keeps running meanwhile. The worker holds its own reference to the permission.
    const std::shared_ptr<MicrophonePermission> permission = m_services.microphonePermission;
    // Started outside the co_await: GCC 12 destroys a temporary built inside one twice.
    const QFuture<QString> answer = QtConcurrent::run([permission] { return permission->unavailableReason(); });
    const QString unavailable = co_await answer;
    alive.check();
    co_return unavailable;
}

QCoro::Task<QString> DiagnosticsView::microphoneSummary() const
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // Without permission the audio server is not asked at all.
    if (!microphoneGranted())
        co_return QStringLiteral("NOT GRANTED");
    const QString unavailable = co_await microphoneUnavailableReason();
    alive.check();
    co_return unavailable.isEmpty() ? QStringLiteral("Granted") : QStringLiteral("NOT AVAILABLE (") + unavailable + u')';
}

QCoro::Task<QString> DiagnosticsView::accountDescription() const
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // The keychain is asked only when signed out; a signed-in account shows its e-mail, or "signed
    // in" when there is none, without waiting.
    if (!m_viewModel.isSignedIn()) {
        bool personal = false;
        std::optional<QString> unknown;
        try {
            // Only a KeychainError thrown by the awaited call is caught; any other exception
            // leaves the coroutine.
            personal = co_await m_services.keychain->shouldUsePersonalAPIKey();
        } catch (const KeychainError &error) {
            unknown = error.errorDescription();
        }
        alive.check();
        // A keychain error wins over the personal-key answer.
        if (unknown)
            co_return QStringLiteral("Not signed in (") + *unknown + u')';
        co_return personal ? QStringLiteral("Personal API key") : QStringLiteral("Not signed in");
    }
    co_return m_viewModel.userEmail().value_or(QStringLiteral("signed in"));
}

QString DiagnosticsView::inputDeviceName() const
{
    // With no stored id the system default device is in use.
    const std::optional<QString> id = m_services.defaults->stringValue(SelectedMicrophoneKey);
    if (!id)
        return QStringLiteral("System Default");
    // The stored id is matched against the devices present now.
    for (const AudioInputDevice &device : m_services.audioDevices->inputDevices()) {
        if (device.id == *id)
            return device.name;
    }
    // An id no longer present shows its first eight characters, for example "Unknown (abcd1234…)".
    return QStringLiteral("Unknown (") + id->left(8) + QStringLiteral("…)");
}

QString DiagnosticsView::transcriptionLanguageName() const
{
    // A missing code passes an empty one to the language lookup.
    const QString code = m_services.defaults->stringValue(TranscriptionLanguageKey).value_or(QString());
    return quillora::transcriptionLanguageName(code);
}

QString DiagnosticsView::dictationTranslationSummary() const
{
    // Translation counts as off unless stored on, and the target falls back to "English".
    if (!m_services.defaults->boolValue(EnableTranslationKey).value_or(false))
        return QStringLiteral("Off");
    return QStringLiteral("On → ") + m_services.defaults->stringValue(TargetLanguageKey).value_or(QStringLiteral("English"));
}

QString DiagnosticsView::textTranslationWindowState() const
{
    // Unlike sound effects and launch at login, this one counts as on when nothing is stored.
    return onOff(m_services.defaults->boolValue(EnableTextTranslationKey).value_or(true));
}

QString DiagnosticsView::formatUptime(double seconds)
{
    // The fraction is dropped and minutes are taken within the hour: 3661.9 gives 3661, then 61 /
    // 60 = 1, so "1h 1m"; 59.5 gives "0m".
    const qint64 whole = qint64(seconds);
    const qint64 minutes = (whole % 3600) / 60;
    if (whole < 3600)
        return QString::number(minutes) + QLatin1Char('m');
    return QString::number(whole / 3600) + QStringLiteral("h ") + QString::number(minutes) + QLatin1Char('m');
}

QString DiagnosticsView::suggestedFileName(const QDateTime &localTime)
{
    // The C locale keeps the digits ASCII whatever the user's locale.
    return QStringLiteral("Quillora-diagnostics-") + QLocale::c().toString(localTime, QStringLiteral("yyyy-MM-dd-HHmm"))
           + QStringLiteral(".log");
}

QCoro::Task<QString> DiagnosticsView::diagnosticsSummary() const
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // "Configured" stands unless retrieve throws; the retrieved value itself is not used.
    QString keyState = QStringLiteral("Configured");
    try {
        co_await m_services.keychain->retrieve();
    } catch (const KeychainError &error) {
        // A locked keyring may hold a key: say why it is not known rather than "Not set".
        keyState = error.isKeyringUnavailable() ? QStringLiteral("Unknown (") + error.errorDescription() + u')'
                                                : QStringLiteral("Not set");
    }
    alive.check();
    // The account and microphone answers are awaited one after the other, each followed by a
    // check.
    const QString account = co_await accountDescription();
    alive.check();
    const QString microphone = co_await microphoneSummary();
    alive.check();
    SystemFacts &facts = *m_services.systemFacts;
    const bool cloud = m_services.engineManager->engineType() == TranscriptionEngineType::Cloud;
    // RAM shifts bytes right by 30, whole gibibytes rounded down: 17179869184 bytes gives 16. The
    // on-device line reads "N/A" on cloud.
    QStringList lines{
        QStringLiteral("Version: ") + appVersion() + QStringLiteral(" (build ") + buildNumber() + QLatin1Char(')'),
        QStringLiteral("OS: ") + facts.operatingSystem(),
        QStringLiteral("Processor: ") + facts.processorName(),
        QStringLiteral("RAM: ") + QString::number(facts.physicalMemoryBytes() >> 30) + QStringLiteral(" GB"),
        QStringLiteral("Location: ") + facts.programLocation(),
        QStringLiteral("Signed: ") + facts.codeSigning(),
        QStringLiteral("Accessibility: ")
            + (m_services.keyboard->isAccessibilityTrusted() ? QStringLiteral("Granted") : QStringLiteral("NOT GRANTED")),
        QStringLiteral("Microphone: ") + microphone,
        QStringLiteral("Keyboard Monitoring: ")
            + (m_services.keyboard->isMonitoring() ? QStringLiteral("Active") : QStringLiteral("INACTIVE")),
        QStringLiteral("Keys: ") + keyWatchingText(),
        QStringLiteral("Input Device: ") + inputDeviceName(),
        QStringLiteral("Engine: ") + (cloud ? QStringLiteral("Cloud") : QStringLiteral("On-Device")),
        OnDeviceEngineName + QStringLiteral(": ") + (cloud ? QStringLiteral("N/A") : modelStatusText()),
        QStringLiteral("Account: ") + account,
        QStringLiteral("Personal API Key: ") + keyState,
        QStringLiteral("Transcription Language: ") + transcriptionLanguageName(),
        QStringLiteral("Dictation Translation: ") + dictationTranslationSummary(),
        QStringLiteral("Text Translation Window: ") + textTranslationWindowState(),
        QStringLiteral("Sound Effects: ") + onOff(m_services.defaults->boolValue(SoundEnabledKey).value_or(false)),
        QStringLiteral("Launch at Login: ") + onOff(m_services.defaults->boolValue(LaunchAtLoginKey).value_or(false)),
        QStringLiteral("App Uptime: ") + formatUptime(facts.uptimeSeconds()),
        QStringLiteral("Device ID: ") + m_services.defaults->stringValue(DeviceIdKey).value_or(QStringLiteral("none")),
    };
    // Only where the session leaves a choice (Wayland): what typing goes through.
    if (const QString typing = m_services.keyboard->typingRoute(); !typing.isEmpty())
        lines.insert(lines.indexOf(QStringLiteral("Input Device: ") + inputDeviceName()), QStringLiteral("Typing: ") + typing);
    // Changes that live only until the program quits.
    if (const std::optional<QString> failure = m_services.defaults->saveFailure())
        lines << QStringLiteral("Settings: not saved — ") + *failure;
    // A Typing line, when there is one, sits just before Input Device, found by rebuilding that
    // line's text; a settings failure line is last. They are joined with newlines and no trailing
    // one.
    co_return lines.join(QLatin1Char('\n'));
}

QCoro::Task<> DiagnosticsView::copySummary()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const QString summary = co_await diagnosticsSummary();
    alive.check();
    // A title, a rule of 20 dashes, then the summary.
    const QString text = QStringLiteral("Quillora Diagnostics\n") + QString(20, QLatin1Char('-')) + QLatin1Char('\n')
                         + summary;
    // The pasteboard is cleared before the new text goes on it.
    m_services.pasteboard->clearContents();
    m_services.pasteboard->setString(text);
    // setCopied redraws, so the button turns to "Copied!" at once.
    setCopied(true);
    // Each copy ends its own "Copied!", whatever later copies do.
    m_services.scheduleAfter(copiedDuration, this, [this] { setCopied(false); });
}

QString DiagnosticsView::report(const QString &generated, const QString &summary, const QString &logs)
{
    // The underlines match their headings: "SYSTEM INFO" has 11 characters and "RECENT LOGS (last
    // 30 min)" has 25.
    const QString rule(40, QLatin1Char('='));
    return rule + QStringLiteral("\nQuillora Diagnostic Report\nGenerated: ") + generated + QLatin1Char('\n') + rule
           + QStringLiteral("\n\nSYSTEM INFO\n") + QString(11, QLatin1Char('-')) + QLatin1Char('\n') + summary
           + QStringLiteral("\n\nRECENT LOGS (last %1 min)\n").arg(reportedLogMinutes) + QString(25, QLatin1Char('-'))
           + QLatin1Char('\n') + logs + QStringLiteral("\n\n") + rule + QStringLiteral("\nEnd of report\n") + rule;
}

QCoro::Task<> DiagnosticsView::exportFullLog()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const QPointer<DiagnosticsExport> exporter = m_export;
    // start refuses while the window's export runs, so a second click, even in another view, does
    // nothing.
    if (!exporter || !exporter->start())
        co_return;
    // The report's time is UTC in ISO form, while the suggested file name uses local time.
    const QString generated = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    QString summary;
    try {
        summary = co_await diagnosticsSummary();
        // The check sits inside the try, so a view gone during the summary also reaches the catch,
        // which releases the export before rethrowing.
        alive.check();
    } catch (...) {
        // The pane went before the dialog came: nothing was asked, and the next export may start.
        if (exporter)
            exporter->finish(false, {});
        throw;
    }
    // Documents, or the home folder when there is no documents folder.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    // The dialog belongs to the window, not to this view: the user may switch panes while it
    // is open, and the report they then confirm is still written.
    auto *dialog = new QFileDialog(window(), QStringLiteral("Export Diagnostics"), folder,
                                   QStringLiteral("Plain text (*.log *.txt)"));
    // It deletes itself on close, and being non-modal it leaves the settings window usable.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QStringLiteral("log"));
    dialog->selectFile(suggestedFileName(QDateTime::currentDateTime()));

    // A long journal takes a while to read: a worker reads it while the user picks the file.
    auto *logs = new QFutureWatcher<QString>(exporter);
    // Only the logger pointer goes to the worker, never the view, which may be destroyed first.
    const Logger *logger = m_services.logger;
    logs->setFuture(QtConcurrent::run([logger] { return logger->exportLogs(reportedLogMinutes); }));
    // The handler's context is logs, owned by the exporter, so it survives this view; it captures
    // only values and objects of the window.
    connect(dialog, &QDialog::finished, logs, [exporter, dialog, logs, generated, summary](int result) {
        const QStringList chosen = dialog->selectedFiles();
        // Rejecting, or accepting with no file selected, counts as a cancel with an empty path.
        const QString path = result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString();
        if (path.isEmpty()) {
            // On cancel the watcher goes and finish reports no failure, so no message is shown.
            logs->deleteLater();
            exporter->finish(false, {});
            return;
        }
        const auto write = [exporter, logs, path, generated, summary] {
            // Runs only once the worker is done, so result() holds the finished log text.
            const QString failure = writeUtf8Privately(path, report(generated, summary, logs->result()));
            logs->deleteLater();
            exporter->finish(failure.isEmpty(), failure);
        };
        // If the log was read while the dialog was open, write now; otherwise wait for finished,
        // tied to logs so the connection ends with it.
        if (logs->isFinished())
            write();
        else
            connect(logs, &QFutureWatcherBase::finished, logs, write);
    });
    // Recording the dialog emits changed, and saveDialog of any view in the window returns it.
    exporter->setDialog(dialog);
    // The window comes forward first so the dialog opens over it.
    window()->raise();
    window()->activateWindow();
    dialog->show();
}

bool DiagnosticsView::isExporting() const
{
    // False also when the window's export is gone.
    return m_export && m_export->isRunning();
}

QFileDialog *DiagnosticsView::saveDialog() const
{
    return m_export ? m_export->dialog() : nullptr;
}

void DiagnosticsView::setCopied(bool copied)
{
    m_copied = copied;
    // The redraw switches the copy button's text and icon.
    refresh();
}

} // namespace quillora
