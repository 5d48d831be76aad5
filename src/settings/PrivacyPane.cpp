/*
 * Shows what happens to the user's data under the current engine, key and translation settings,
 * and offers to clear the history. A coroutine refresh asks the engine manager whether the
 * personal key is in use, then replaces the Data Privacy rows with lines built from the settings.
 * Each relevant change signal starts a new refresh, and a counter drops the result of a run that
 * finishes after a newer one started. Clearing goes through a single window-modal confirmation.
 */
#include "settings/PrivacyPane.h"

#include "services/account/KeychainError.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "settings/FormSection.h"
#include "settings/GroupedForm.h"
#include "settings/PaddedButton.h"
#include "settings/PaneStyle.h"
#include "settings/SymbolRow.h"
#include "viewmodels/SettingsViewModel.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillora {

namespace {
using Tone = PaneStyle::Tone;

// One drawn line: a symbol name, its text, and the tone of the symbol.
struct PrivacyLine {
    QString symbol;
    QString text;
    Tone tone;
};

const QString Shield = QStringLiteral("checkmark.shield.fill");
const QString Info = QStringLiteral("info.circle.fill");

// What is true under these settings. Audio and text reach OpenAI only over the user's own
// key; otherwise the cloud engine and translations go to the product's own service.
QList<PrivacyLine> privacyLines(bool cloudEngine, bool personalKey, bool translating)
{
    // The keyring and local history lines come first; the engine and translation lines follow.
    QList<PrivacyLine> lines{
        {Shield, QStringLiteral("API key is securely stored in the desktop keyring (Secret Service)"), Tone::Green},
        {Shield, QStringLiteral("History is stored locally on your device"), Tone::Green},
    };
    // A local engine gives two on-device lines; the cloud engine gives two OpenAI lines with the
    // personal key, or one service line without it.
    if (!cloudEngine) {
        lines.append({Shield, QStringLiteral("Audio is transcribed entirely on your device"), Tone::Green});
        lines.append({Shield, QStringLiteral("No audio data leaves your computer"), Tone::Green});
    } else if (personalKey) {
        lines.append({Info, QStringLiteral("Audio is sent to OpenAI for transcription"), Tone::Blue});
        lines.append({Shield, QStringLiteral("OpenAI does not store your audio data"), Tone::Green});
    } else {
        lines.append({Info, QStringLiteral("Audio is sent to the Quillora cloud service for transcription"), Tone::Blue});
    }
    // Either translation setting adds one line, routed by the same personal key choice.
    if (translating) {
        lines.append({Info,
                      personalKey ? QStringLiteral("Text is sent to OpenAI for translation")
                                  : QStringLiteral("Text is sent to the Quillora cloud service for translation"),
                      Tone::Blue});
    }
    return lines;
}
} // namespace

PrivacyPane::PrivacyPane(SettingsViewModel &viewModel, TranscriptionEngineManager &engineManager,
                         HistoryService history, QWidget *parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_engineManager(engineManager),
      m_history(std::move(history))
{
    GroupedForm *form = GroupedForm::filling(this);
    m_dataSection = form->addSection(QStringLiteral("Data Privacy"));
    m_dataSection->setObjectName(QStringLiteral("dataPrivacySection"));

    auto *historySection = form->addSection(QStringLiteral("History"));
    auto *note = new QLabel(QStringLiteral("Quillora stores your transcription history locally on your device."),
                            historySection);
    note->setWordWrap(true);
    note->setFont(PaneStyle::subheadline(font()));
    PaneStyle::setTone(note, Tone::Secondary);
    historySection->addRow(note);
    auto *clear = new PaddedButton(QStringLiteral("Clear All History"), historySection);
    clear->setObjectName(QStringLiteral("clearHistory"));
    PaneStyle::markDestructive(clear);
    connect(clear, &QPushButton::clicked, this, &PrivacyPane::confirmClear);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(clear);
    buttonRow->addStretch(1);
    historySection->addRow(buttonRow);

    // Each redraw starts a refresh and detaches it, so the signal handler does not wait;
    // overlapping runs are sorted out inside refresh.
    const auto redraw = [this] { detach(refresh()); };
    connect(&m_engineManager, &TranscriptionEngineManager::engineTypeChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::enableTranslationChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::enableTextTranslationChanged, this, redraw);
    // The route of the cloud paths follows the key and its switch. The switch announces its
    // change before it is stored, and the route is read from the store: redraw once it is.
    connect(&m_viewModel, &SettingsViewModel::isKeySavedChanged, this, redraw);
    connect(&m_viewModel, &SettingsViewModel::usePersonalApiKeyChanged, this, redraw, Qt::QueuedConnection);
    detach(refresh());
}

QCoro::Task<> PrivacyPane::refresh()
{
    // Taken before the first await and checked right after it, before any member is used again.
    const Lifetime::Guard alive = m_lifetime.guard();
    // Each run numbers itself: if runs 1 and 2 are both waiting and run 1 resumes last, 1 !=
    // m_refreshes (2) and it returns without drawing.
    const quint64 refresh = ++m_refreshes;
    // Stays false if the keyring throws, so the lines are drawn as if no personal key were used.
    bool personalKey = false;
    try {
        personalKey = co_await m_engineManager.usesPersonalAPIKey();
    } catch (const KeychainError &) {
        // The keyring cannot tell now: the lines are drawn again when the key changes.
    }
    alive.check();
    if (refresh != m_refreshes)
        co_return;
    // Only SymbolRow children are removed; the section's header, card and footer stay.
    for (SymbolRow *row : m_dataSection->findChildren<SymbolRow *>())
        delete row;
    // Translation counts as on when either of the two translation settings is on.
    const QList<PrivacyLine> lines
        = privacyLines(m_engineManager.engineType() == TranscriptionEngineType::Cloud, personalKey,
                       m_viewModel.enableTranslation() || m_viewModel.enableTextTranslation());
    for (const PrivacyLine &line : lines) {
        auto *row = new SymbolRow(m_dataSection);
        row->setSpacing(10);
        row->set(line.symbol, line.text, line.tone, Tone::Secondary);
        m_dataSection->addRow(row);
    }
}

void PrivacyPane::confirmClear()
{
    // A second click while the dialog is open does nothing; the pointer is reset when the dialog
    // is destroyed.
    if (m_confirmation)
        return;
    const QString title = QStringLiteral("Clear All History?");
    m_confirmation = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    m_confirmation->setInformativeText(
        QStringLiteral("This will permanently delete all transcription history. This action cannot be undone."));
    // Deleted when closed, which emits destroyed and clears m_confirmation.
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    m_confirmation->addButton(QMessageBox::Cancel);
    QPushButton *clear = m_confirmation->addButton(QStringLiteral("Clear"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("confirmClear"));
    PaneStyle::markDestructive(clear);
    // Cancel is the default, so pressing Enter does not delete the history.
    m_confirmation->setDefaultButton(QMessageBox::Cancel);
    // Only the Clear button clears; Cancel or closing the window just closes the dialog.
    connect(clear, &QPushButton::clicked, this, [this] { m_history.clearHistory(); });
    connect(m_confirmation, &QObject::destroyed, this, [this] { m_confirmation = nullptr; });
    // Window-modal and not blocking: the settings window keeps its event loop.
    m_confirmation->open();
}

} // namespace quillora
