/*
 * Builds the personal API key pane: a switch for using one's own key; the key field with save,
 * test and delete; the features that route through the key; and fixed notes on where the key is
 * stored. Widgets write user actions into SettingsViewModel. Every listed view-model signal, plus
 * the engine manager's type change, runs refresh, which redraws the whole pane from the current
 * values. Because refresh writes values back into the widgets, the toggle and the key field guard
 * against echoing those writes into the view model. Showing the pane reloads the stored key.
 */
#include "settings/ApiKeysPane.h"

#include "settings/DimmingVeil.h"

#include "services/transcription/TranscriptionEngineManager.h"
#include "settings/FormSection.h"
#include "settings/GroupedForm.h"
#include "settings/PaddedButton.h"
#include "settings/PaneStyle.h"
#include "settings/SettingsStyle.h"
#include "settings/SpinnerButton.h"
#include "settings/SymbolIcons.h"
#include "settings/SymbolRow.h"
#include "viewmodels/SettingsViewModel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {

namespace {
using Tone = PaneStyle::Tone;

const QString WarningSymbol = QStringLiteral("exclamationmark.triangle.fill");
const QString CheckSymbol = QStringLiteral("checkmark.circle.fill");
// Opacity of the features section's veil while no key is saved; with a saved key it is 1.0.
constexpr qreal DimmedOpacity = 0.6;

QString onOff(bool on)
{
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}
} // namespace

QUrl ApiKeysPane::keyPage()
{
    return QUrl(QStringLiteral("https://platform.openai.com/api-keys"));
}

ApiKeysPane::ApiKeysPane(SettingsViewModel &viewModel, TranscriptionEngineManager &engineManager, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_engineManager(engineManager)
{
    GroupedForm *form = GroupedForm::filling(this);
    buildSwitchSection(form);
    buildKeySection(form);
    buildFeaturesSection(form);
    buildSecuritySection(form);

    // All these signals share one full redraw, so the order in which they fire does not matter,
    // and a signal that changes nothing only repeats the same state.
    const auto redraw = [this] { refresh(); };
    connect(&m_viewModel, &SettingsViewModel::usePersonalApiKeyChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::apiKeyChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::isApiKeyVisibleChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::isKeySavedChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::isTestingChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::saveSuccessChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::testResultChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::errorMessageChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::enableTranslationChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::enableTextTranslationChanged, this, redraw);
    connect(&m_engineManager, &TranscriptionEngineManager::engineTypeChanged, this, redraw);
    refresh();
}

void ApiKeysPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The key may have been added to or removed from the keyring outside the program.
    detach(m_viewModel.reloadAPIKey());
}

void ApiKeysPane::buildSwitchSection(GroupedForm *form)
{
    m_switchSection = form->addSection(QStringLiteral("Personal API Key"));
    m_switchSection->setObjectName(QStringLiteral("switchSection"));
    m_toggle = new QCheckBox(QStringLiteral("Use Personal API Key"), m_switchSection);
    m_toggle->setObjectName(QStringLiteral("usePersonalApiKey"));
    // refresh calls setChecked with the view model's value, which emits toggled; this comparison
    // keeps that echo from writing the same value back.
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_viewModel.usePersonalApiKey())
            m_viewModel.setUsePersonalApiKey(on);
    });
    m_switchSection->addRow(m_toggle);
    m_status = new SymbolRow(m_switchSection);
    m_status->setObjectName(QStringLiteral("keyStatus"));
    m_switchSection->addRow(m_status);
}

void ApiKeysPane::buildKeySection(GroupedForm *form)
{
    m_keySection = form->addSection(QStringLiteral("OpenAI API Key"));
    m_keySection->setObjectName(QStringLiteral("keySection"));

    auto *keyRow = new QHBoxLayout;
    m_keyField = new QLineEdit(m_keySection);
    m_keyField->setObjectName(QStringLiteral("apiKeyField"));
    m_keyField->setPlaceholderText(QStringLiteral("Enter your OpenAI API key"));
    // textEdited fires only for the user's typing, not for the setText in refresh, so the field
    // and the view model do not feed each other.
    connect(m_keyField, &QLineEdit::textEdited, this, [this](const QString &text) { m_viewModel.setApiKey(text); });
    m_eyeButton = new QToolButton(m_keySection);
    m_eyeButton->setObjectName(QStringLiteral("apiKeyVisibility"));
    m_eyeButton->setAutoRaise(true);
    // The eye button only flips the view model's flag; refresh then switches the echo mode, the
    // icon and the tooltip.
    connect(m_eyeButton, &QToolButton::clicked, this,
            [this] { m_viewModel.setApiKeyVisible(!m_viewModel.isApiKeyVisible()); });
    keyRow->addWidget(m_keyField, 1);
    keyRow->addWidget(m_eyeButton);
    m_keySection->addRow(keyRow);

    m_saveConfirmation = new SymbolRow(m_keySection);
    m_saveConfirmation->setObjectName(QStringLiteral("saveConfirmation"));
    // The confirmation's content is fixed here; refresh only shows or hides it.
    m_saveConfirmation->set(CheckSymbol, QStringLiteral("Key saved successfully"), Tone::Green, Tone::Green);
    m_keySection->addRow(m_saveConfirmation);

    m_saveButton = new SpinnerButton(QStringLiteral("Save Key"), m_keySection);
    m_saveButton->setObjectName(QStringLiteral("saveKey"));
    m_saveButton->setDefault(true);
    SettingsStyle::makeProminent(m_saveButton);
    // The check is the view model's own task; the view model outlives the pane.
    connect(m_saveButton, &QPushButton::clicked, this, [this] { m_viewModel.validateAndSaveAPIKey(); });
    auto *saveRow = new QHBoxLayout;
    saveRow->addWidget(m_saveButton);
    saveRow->addStretch(1);
    m_keySection->addRow(saveRow);

    // Test and delete sit in one container, so refresh can swap them as a pair against the save
    // button.
    m_storedKeyButtons = new QWidget(m_keySection);
    auto *storedRow = new QHBoxLayout(m_storedKeyButtons);
    storedRow->setContentsMargins(0, 0, 0, 0);
    storedRow->setSpacing(12);
    m_testButton = new SpinnerButton(QStringLiteral("Test Connection"), m_storedKeyButtons);
    m_testButton->setObjectName(QStringLiteral("testConnection"));
    connect(m_testButton, &QPushButton::clicked, this, [this] { m_viewModel.testAPIKey(); });
    m_deleteButton = new PaddedButton(QStringLiteral("Delete Key"), m_storedKeyButtons);
    m_deleteButton->setObjectName(QStringLiteral("deleteKey"));
    PaneStyle::markDestructive(m_deleteButton);
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { m_viewModel.deleteAPIKey(); });
    storedRow->addWidget(m_testButton);
    storedRow->addWidget(m_deleteButton);
    storedRow->addStretch(1);
    m_keySection->addRow(m_storedKeyButtons);

    m_result = new SymbolRow(m_keySection);
    m_result->setObjectName(QStringLiteral("testResult"));
    m_keySection->addRow(m_result);
    m_error = new SymbolRow(m_keySection);
    m_error->setObjectName(QStringLiteral("keyError"));
    m_error->setWrapping(true);
    m_error->setSpacing(8);
    m_keySection->addRow(m_error);

    const QUrl page = keyPage();
    // The footer's link target and its shown host are HTML-escaped before going into the rich
    // text.
    m_keySection->setFooter(QStringLiteral("Get your key from <a href=\"%1\">%2</a>")
                                .arg(page.toString(QUrl::FullyEncoded).toHtmlEscaped(), page.host().toHtmlEscaped()));
}

// Each feature row is a flat button holding a label, a stretch and a value label. The method
// returns the button and appends the value label to m_featureValues, whose order refresh relies
// on.
QPushButton *ApiKeysPane::addFeatureRow(const QString &name, const QString &label, int tab)
{
    auto *button = new QPushButton(m_featuresSection);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(4, 2, 4, 2);
    auto *labelText = new QLabel(label, button);
    auto *value = new QLabel(button);
    value->setObjectName(QStringLiteral("value"));
    // The labels let clicks pass through, so pressing any point of the row presses the button.
    for (QLabel *part : {labelText, value})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(labelText);
    row->addStretch(1);
    row->addWidget(value);
    // The button does not size itself from its child layout, so its minimum height is taken from
    // the layout's hint.
    button->setMinimumHeight(row->sizeHint().height());
    // navigateToTab may be unset, and then a click does nothing; each row captures its own tab by
    // value.
    connect(button, &QPushButton::clicked, this, [this, tab] {
        if (navigateToTab)
            navigateToTab(tab);
    });
    m_featureValues.append(value);
    m_featuresSection->addRow(button);
    return button;
}

void ApiKeysPane::buildFeaturesSection(GroupedForm *form)
{
    m_featuresSection = form->addSection(QStringLiteral("Features Using Your Key"));
    m_featuresSection->setObjectName(QStringLiteral("featuresSection"));
    // These three calls must stay in the order of the states array in refresh: translation, text
    // translation, cloud transcription.
    addFeatureRow(QStringLiteral("dictationTranslationFeature"), QStringLiteral("Dictation Translation"), TranslationTab);
    addFeatureRow(QStringLiteral("textTranslationFeature"), QStringLiteral("Text Translation Window"), TranslationTab);
    addFeatureRow(QStringLiteral("cloudTranscriptionFeature"), QStringLiteral("Cloud Transcription"), TranscriptionTab);
    // The veil covers the features section and dims it through the opacity that refresh sets.
    m_featuresVeil = new DimmingVeil(m_featuresSection);
    m_featuresVeil->setObjectName(QStringLiteral("featuresVeil"));
}

void ApiKeysPane::buildSecuritySection(GroupedForm *form)
{
    auto *security = form->addSection(QStringLiteral("Security"));
    security->setObjectName(QStringLiteral("securitySection"));
    auto *stored = new SymbolRow(security);
    stored->set(QStringLiteral("key.viewfinder"), QStringLiteral("Stored securely in the desktop keyring (Secret Service)"),
                Tone::Blue, Tone::Secondary);
    auto *direct = new SymbolRow(security);
    direct->set(QStringLiteral("arrow.right.circle"),
                QStringLiteral("All requests go directly to OpenAI — nothing passes through Quillora"), Tone::Blue,
                Tone::Secondary);
    security->addRow(stored);
    security->addRow(direct);
}

void ApiKeysPane::refresh()
{
    // Every value is read once up front, so all three sections below are drawn from one snapshot.
    const bool use = m_viewModel.usePersonalApiKey();
    const bool saved = m_viewModel.isKeySaved();
    const bool testing = m_viewModel.isTesting();
    const bool saveSuccess = m_viewModel.saveSuccess();
    const bool fieldEmpty = m_viewModel.apiKey().isEmpty();

    // 1. The switch.
    m_toggle->setChecked(use);
    // The status content is set in both cases even while the row is hidden, so it is right the
    // moment the switch is turned on.
    m_status->setVisible(use);
    if (saved)
        m_status->set(CheckSymbol, QStringLiteral("Key configured and active"), Tone::Green, Tone::Green);
    else
        m_status->set(WarningSymbol, QStringLiteral("No API key configured"), Tone::Orange, Tone::Orange);
    // Three footers: active with a saved key, awaiting a key when the switch is on without one,
    // and an explanation when the switch is off.
    if (use && saved) {
        m_switchSection->setFooter(QStringLiteral(
            "Active — all cloud requests go directly to OpenAI using your key, bypassing Quillora entirely."));
    } else if (use) {
        m_switchSection->setFooter(QStringLiteral("Enter and save your OpenAI API key below to activate."));
    } else {
        m_switchSection->setFooter(
            QStringLiteral("Route transcription and translation requests directly through your own OpenAI API key."));
    }

    // 2. The key.
    m_keySection->setVisible(use);
    // Setting the text only when it differs keeps the cursor and selection in place while the user
    // types.
    if (m_keyField->text() != m_viewModel.apiKey())
        m_keyField->setText(m_viewModel.apiKey());
    const bool visible = m_viewModel.isApiKeyVisible();
    m_keyField->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    const QString eye = visible ? QStringLiteral("eye.slash.fill") : QStringLiteral("eye.fill");
    // The symbol's name is stored as a button property alongside the tinted 16-pixel icon.
    m_eyeButton->setProperty("symbol", eye);
    m_eyeButton->setIcon(QIcon(PaneStyle::tinted(SymbolIcons::icon(eye), 16, PaneStyle::color(Tone::Secondary, palette()))));
    m_eyeButton->setToolTip(visible ? QStringLiteral("Hide API key") : QStringLiteral("Show API key"));

    // Exactly one of these shows: a fresh save shows the confirmation; otherwise a saved key shows
    // test and delete, and no saved key shows save. Example: with the switch on, no key saved, no
    // save success and an empty field, save shows but stays disabled.
    m_saveConfirmation->setVisible(saveSuccess);
    m_storedKeyButtons->setVisible(!saveSuccess && saved);
    m_saveButton->setVisible(!saveSuccess && !saved);
    m_saveButton->setBusy(testing);
    // Both buttons need a non-empty field and no test running; while a test runs they show their
    // spinner instead.
    m_saveButton->setEnabled(!fieldEmpty && !testing);
    m_testButton->setBusy(testing);
    m_testButton->setEnabled(!fieldEmpty && !testing);

    const std::optional<SettingsViewModel::TestResult> result = m_viewModel.testResult();
    // An empty result hides the row and leaves its content untouched, since neither comparison
    // below matches nullopt; a fresh save success also hides it.
    m_result->setVisible(result.has_value() && !saveSuccess);
    if (result == SettingsViewModel::TestResult::Success)
        m_result->set(CheckSymbol, QStringLiteral("Connection successful!"), Tone::Green, Tone::Green);
    else if (result == SettingsViewModel::TestResult::Failure)
        m_result->set(QStringLiteral("xmark.circle.fill"), QStringLiteral("Connection failed"), Tone::Red, Tone::Red);
    const std::optional<QString> error = m_viewModel.errorMessage();
    m_error->setVisible(error.has_value());
    if (error)
        m_error->set(WarningSymbol, *error, Tone::Red, Tone::Red);

    // 3. The features over the key.
    m_featuresSection->setVisible(use);
    m_featuresVeil->setOpacity(saved ? 1.0 : DimmedOpacity);
    const bool states[] = {m_viewModel.enableTranslation(), m_viewModel.enableTextTranslation(),
                           m_engineManager.engineType() == TranscriptionEngineType::Cloud};
    // The loop runs over m_featureValues but indexes the three-entry states array, so the number
    // of feature rows must stay equal to it.
    for (int i = 0; i < m_featureValues.size(); ++i) {
        // Without a saved key every row reads "Inactive" in the secondary tone. With one, each row
        // reads On or Off for its feature; cloud transcription reads On when the engine type is
        // Cloud.
        m_featureValues[i]->setText(saved ? onOff(states[i]) : QStringLiteral("Inactive"));
        PaneStyle::setTone(m_featureValues[i], saved ? Tone::Primary : Tone::Secondary);
    }
    m_featuresSection->setFooter(
        saved ? QStringLiteral("These features are routed through your personal OpenAI key. Click a row to adjust its settings.")
              : QStringLiteral("Save a valid API key to activate these features."));
}

} // namespace quillora
