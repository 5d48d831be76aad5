/*
 * Builds the transcription form in four sections and keeps them in step with the engine manager
 * and the view model through signals. The engine segments sit in a button group whose ids are the
 * engine type values. A click turns back into a type for the manager, and the manager's current
 * type picks the checked segment. Both the model and cloud sections are built, and the engine type
 * hides one of them. Each show method rereads its source in full, which lets the constructor call
 * them once at the end for the first state.
 */
#include "settings/TranscriptionPane.h"

#include "foundation/Async.h"
#include "services/transcription/OnDeviceTranscriptionEngine.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "settings/BusySpinner.h"
#include "settings/FeatureRow.h"
#include "settings/FormSection.h"
#include "settings/GroupedForm.h"
#include "settings/LineLimitedLabel.h"
#include "settings/PaddedButton.h"
#include "settings/SettingsStyle.h"
#include "viewmodels/LanguageOptions.h"
#include "viewmodels/SettingsViewModel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quillora {

namespace {
using Kind = OnDeviceEngineState::Kind;

QString engineTitle(TranscriptionEngineType type)
{
    // Any type other than on-device is titled Cloud.
    return type == TranscriptionEngineType::OnDevice ? QStringLiteral("On-Device") : QStringLiteral("Cloud");
}
} // namespace

TranscriptionPane::TranscriptionPane(SettingsViewModel &viewModel, TranscriptionEngineManager &engineManager,
                                     QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_engineManager(engineManager)
{
    GroupedForm *form = GroupedForm::filling(this);
    const QFont caption = SettingsStyle::caption(font());

    // Engine: a segmented choice, one segment per engine.
    FormSection *engine = form->addSection(QStringLiteral("Engine"));
    auto *segments = new QWidget(engine);
    auto *segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    // No spacing, so the segments touch and read as one control.
    segmentsLayout->setSpacing(0);
    m_engines = new QButtonGroup(this);
    for (TranscriptionEngineType type : allTranscriptionEngineTypes()) {
        auto *segment = new PaddedButton(engineTitle(type), segments);
        segment->setCheckable(true);
        segment->setMinimumWidth(96);
        // The id is the engine type's integer value; both the idClicked handler and showEngine
        // depend on this.
        m_engines->addButton(segment, int(type));
        segmentsLayout->addWidget(segment);
    }
    engine->addLabelledRow(QStringLiteral("Engine"), segments);
    m_engineDescription = SettingsStyle::secondaryLabel(QString(), caption, engine);
    engine->rows()->addWidget(m_engineDescription);

    // Model: the on-device model's state, then what the on-device engine offers.
    m_modelSection = form->addSection(QStringLiteral("Model"));
    auto *status = new QHBoxLayout;
    status->setSpacing(8);
    m_statusSymbol = new QLabel(m_modelSection);
    m_spinner = new BusySpinner(m_modelSection);
    m_statusText = new LineLimitedLabel(2, m_modelSection);
    m_statusText->setFont(SettingsStyle::subheadline(font()));
    m_progress = new QProgressBar(m_modelSection);
    // A percent scale; showProgress switches to a 0–0 busy range when the size is unknown and back
    // to this one when it is known.
    m_progress->setRange(0, 100);
    m_progress->setMaximumWidth(140);
    m_progress->setAccessibleName(QStringLiteral("Model download"));
    m_download = new PaddedButton(QStringLiteral("Download"), m_modelSection);
    m_retry = new PaddedButton(QStringLiteral("Retry"), m_modelSection);
    status->addWidget(m_statusSymbol, 0, Qt::AlignVCenter);
    status->addWidget(m_spinner, 0, Qt::AlignVCenter);
    status->addWidget(m_statusText, 1, Qt::AlignVCenter);
    status->addWidget(m_progress, 0, Qt::AlignVCenter);
    status->addWidget(m_download, 0, Qt::AlignVCenter);
    status->addWidget(m_retry, 0, Qt::AlignVCenter);
    QVBoxLayout *model = m_modelSection->rows();
    model->addLayout(status);
    model->addWidget(new FeatureRow(QStringLiteral("lock.shield"), QStringLiteral("Audio never leaves your device"),
                                    m_modelSection));
    model->addWidget(
        new FeatureRow(QStringLiteral("wifi.slash"), QStringLiteral("Works completely offline"), m_modelSection));
    // whisper.cpp runs on the CPU here, with the instruction sets the build found.
    model->addWidget(
        new FeatureRow(QStringLiteral("bolt"), QStringLiteral("Runs on your computer's CPU"), m_modelSection));

    m_cloudSection = form->addSection(QStringLiteral("Cloud"));
    m_cloudSection->rows()
        ->addWidget(new FeatureRow(QStringLiteral("globe"), QStringLiteral("Powered by OpenAI"), m_cloudSection));
    m_cloudSection->rows()
        ->addWidget(
            new FeatureRow(QStringLiteral("wifi"), QStringLiteral("Requires internet connection"), m_cloudSection));

    FormSection *spoken = form->addSection(QStringLiteral("Spoken Language"));
    m_language = new QComboBox(spoken);
    for (const TranscriptionLanguageOption &option : transcriptionLanguageOptions())
        m_language->addItem(option.name, option.code);
    spoken->addLabelledRow(QStringLiteral("Language"), m_language);
    spoken->rows()->addWidget(SettingsStyle::secondaryLabel(
        QStringLiteral("Set the language you speak for more accurate transcription. Auto-Detect works well for most "
                       "languages but setting it explicitly can improve accuracy."),
        caption, spoken));

    connect(m_engines, &QButtonGroup::idClicked, this,
            [this](int id) { m_engineManager.setEngineType(TranscriptionEngineType(id)); });
    connect(m_download, &QPushButton::clicked, this, &TranscriptionPane::downloadModel);
    connect(m_retry, &QPushButton::clicked, this, &TranscriptionPane::retryModel);
    // activated fires only on a user's choice and not on setCurrentIndex, so showLanguage updating
    // the box does not write back to the view model.
    connect(m_language, &QComboBox::activated, this,
            [this](int index) { m_viewModel.setTranscriptionLanguage(m_language->itemData(index).toString()); });
    connect(&m_engineManager, &TranscriptionEngineManager::engineTypeChanged, this, &TranscriptionPane::showEngine);
    connect(&m_engineManager, &TranscriptionEngineManager::onDeviceStateChanged, this,
            &TranscriptionPane::showModelState);
    connect(&m_engineManager.onDeviceEngine(), &OnDeviceTranscriptionEngine::downloadProgress, this,
            &TranscriptionPane::showProgress);
    connect(&m_viewModel, &SettingsViewModel::transcriptionLanguageChanged, this, &TranscriptionPane::showLanguage);

    // Shows the current state right away instead of waiting for a first signal.
    showEngine();
    showModelState();
    showLanguage();
}

void TranscriptionPane::downloadModel()
{
    // The manager guards its own preparation; nothing here needs to outlive the pane.
    detach(m_engineManager.prepareModel());
}

void TranscriptionPane::retryModel()
{
    // Unloads the engine before setting the state to idle, then starts preparation again.
    m_engineManager.onDeviceEngine().unload();
    m_engineManager.setOnDeviceState(OnDeviceEngineState::idle());
    downloadModel();
}

void TranscriptionPane::showEngine()
{
    const TranscriptionEngineType type = m_engineManager.engineType();
    // Every type the manager can report needs a segment here, since button() gives null for an id
    // that was never added.
    m_engines->button(int(type))->setChecked(true);
    // The chosen segment in the accent colour: a checked button alone barely shows in some styles.
    for (QAbstractButton *segment : m_engines->buttons()) {
        auto *button = static_cast<QPushButton *>(segment);
        if (button->isChecked())
            SettingsStyle::makeProminent(button);
        else
            SettingsStyle::makeOrdinary(button);
    }
    const bool onDevice = type == TranscriptionEngineType::OnDevice;
    m_engineDescription->setText(onDevice ? QStringLiteral("Fast, private, works offline. No API key needed.")
                                          : QStringLiteral("Powered by OpenAI. Requires internet connection."));
    // Exactly one of the two sections is visible at a time.
    m_modelSection->setVisible(onDevice);
    m_cloudSection->setVisible(!onDevice);
}

void TranscriptionPane::showModelState()
{
    const OnDeviceEngineState state = m_engineManager.onDeviceState();
    const QPalette &colors = palette();
    const QColor secondary = SettingsStyle::secondary(colors);
    // A 16 px font height gives an 18 px symbol.
    const int symbolSize = QFontMetrics(m_statusText->font()).height() + 2;
    QColor textColor = secondary;
    switch (state.kind()) {
    case Kind::Idle:
        SettingsStyle::setSymbol(m_statusSymbol, QStringLiteral("circle.dashed"), secondary, symbolSize);
        m_statusText->setFullText(QStringLiteral("Model not loaded"));
        break;
    // No symbol is set here, because the spinner takes its place below.
    case Kind::Downloading:
        m_statusText->setFullText(QStringLiteral("Downloading and preparing model…"));
        break;
    case Kind::Ready:
        textColor = SettingsStyle::tone(SettingsStyle::Tone::Green, colors);
        SettingsStyle::setSymbol(m_statusSymbol, QStringLiteral("checkmark.circle.fill"), textColor, symbolSize);
        m_statusText->setFullText(QStringLiteral("Model ready"));
        break;
    case Kind::Error:
        textColor = SettingsStyle::tone(SettingsStyle::Tone::Red, colors);
        SettingsStyle::setSymbol(m_statusSymbol, QStringLiteral("exclamationmark.triangle.fill"), textColor,
                                 symbolSize);
        // An error shows the state's own message in red.
        m_statusText->setFullText(state.message());
        break;
    }
    SettingsStyle::setTextColor(m_statusText, textColor);
    const bool downloading = state.kind() == Kind::Downloading;
    m_statusSymbol->setVisible(!downloading);
    m_spinner->setVisible(downloading);
    // The bar appears with the first figures of a download; loading a model on disk has none.
    if (!downloading)
        m_progress->reset();
    // reset() puts the value below the minimum. After any other state, a new download therefore
    // keeps the bar hidden until showProgress sets a value.
    m_progress->setVisible(downloading && m_progress->value() >= 0);
    // Download is offered only when idle and Retry only on error; the ready and downloading states
    // show neither.
    m_download->setVisible(state.kind() == Kind::Idle);
    m_retry->setVisible(state.kind() == Kind::Error);
}

void TranscriptionPane::showProgress(qint64 received, qint64 total)
{
    // Progress that arrives while no download is under way is ignored.
    if (m_engineManager.onDeviceState().kind() != Kind::Downloading)
        return;
    if (total > 0) {
        m_progress->setRange(0, 100);
        // 50 MB received of 200 MB gives 25; the clamp holds a count beyond the total at 100.
        m_progress->setValue(int(std::clamp<qint64>(received * 100 / total, 0, 100)));
    } else {
        // Size not known yet: a busy bar.
        m_progress->setRange(0, 0);
        m_progress->setValue(0);
    }
    // Shown here even if showModelState hid it for lack of figures.
    m_progress->setVisible(true);
}

void TranscriptionPane::showLanguage()
{
    // Searches by the language code stored as item data.
    const int index = m_language->findData(m_viewModel.transcriptionLanguage());
    // A stored code the table lacks reads as automatic detection, as everywhere else.
    m_language->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace quillora
