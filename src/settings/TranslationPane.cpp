/*
 * Builds a settings pane of translation switches, a target-language chooser and a personalization
 * text box, and binds every widget both ways to the shared SettingsViewModel. User actions go out
 * through clicked, activated and textChanged connections to the view model's setters. The view
 * model's change signals come back through showSwitches, showTarget and showContext, which redraw
 * the widgets from its current values. The constructor wires everything, then calls the three show
 * methods once so the widgets start from the stored settings. The target and personalization
 * sections appear only while either translation switch is on, and the examples only while the
 * context is empty.
 */
#include "settings/TranslationPane.h"

#include "settings/FeatureRow.h"
#include "settings/FormSection.h"
#include "settings/GroupedForm.h"
#include "settings/SettingsStyle.h"
#include "viewmodels/LanguageOptions.h"
#include "viewmodels/SettingsViewModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quillora {

TranslationPane::TranslationPane(SettingsViewModel &viewModel, QWidget *parent) : QWidget(parent), m_viewModel(viewModel)
{
    GroupedForm *form = GroupedForm::filling(this);
    const QFont caption = SettingsStyle::caption(font());

    FormSection *translation = form->addSection(QStringLiteral("Translation"));
    m_dictation = new QCheckBox(QStringLiteral("Auto-Translate Dictation"), translation);
    m_window = new QCheckBox(QStringLiteral("Text Translation Window"), translation);
    translation->rows()->addWidget(m_dictation);
    translation->rows()->addWidget(m_window);

    m_targetSection = form->addSection(QStringLiteral("Target Language"));
    m_target = new QComboBox(m_targetSection);
    // The items are the display names from targetLanguageOptions, and the activated handler stores
    // itemText, so the stored target language is a display name that showTarget later looks up by
    // text.
    m_target->addItems(targetLanguageOptions());
    m_target->setMaxVisibleItems(16);
    m_targetSection->addLabelledRow(QStringLiteral("Language"), m_target);
    // Starts empty; showTarget fills it with the sentence naming the current target.
    m_targetLine = SettingsStyle::secondaryLabel(QString(), caption, m_targetSection);
    m_targetSection->rows()->addWidget(m_targetLine);

    m_personalizationSection = form->addSection(QStringLiteral("Personalized Translation"));
    m_personalization = new QCheckBox(QStringLiteral("Enable Personalization"), m_personalizationSection);
    m_personalizationSection->rows()->addWidget(m_personalization);
    m_personalizationBlock = new QWidget(m_personalizationSection);
    auto *block = new QVBoxLayout(m_personalizationBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(12);
    block->addWidget(SettingsStyle::secondaryLabel(
        QStringLiteral(
            "Provide context so AI understands your writing style and adapts translations accordingly."),
        caption, m_personalizationBlock));
    m_context = new QPlainTextEdit(m_personalizationBlock);
    m_context->setMinimumHeight(100);
    m_context->setMaximumHeight(150);
    m_context->document()->setDocumentMargin(8);
    m_context->setAccessibleName(QStringLiteral("Personalization context"));
    // The border colour is the secondary colour at 20% opacity; naming it with HexArgb writes the
    // alpha into the style sheet as #AARRGGBB, which a plain #RRGGBB name would drop.
    QColor outline = SettingsStyle::secondary(palette());
    outline.setAlphaF(0.2);
    // The native frame is removed so that only the style sheet's rounded one-pixel border is
    // drawn.
    m_context->setFrameShape(QFrame::NoFrame);
    m_context->setStyleSheet(QStringLiteral("QPlainTextEdit { background: palette(base); border: 1px solid %1; "
                                            "border-radius: 6px; }")
                                 .arg(outline.name(QColor::HexArgb)));
    block->addWidget(m_context);
    m_examples = new QWidget(m_personalizationBlock);
    auto *examples = new QVBoxLayout(m_examples);
    examples->setContentsMargins(0, 0, 0, 0);
    examples->setSpacing(8);
    QFont heading = caption;
    heading.setWeight(QFont::DemiBold);
    examples->addWidget(SettingsStyle::secondaryLabel(QStringLiteral("Examples:"), heading, m_examples));
    // Each pair is a symbol name and a line of text for one FeatureRow, both ASCII, so converting
    // them from Latin-1 keeps them unchanged.
    const std::pair<const char *, const char *> exampleLines[] = {
        {"briefcase.fill", "I'm a software engineer who writes technical documentation"},
        {"stethoscope", "I'm a medical professional transcribing patient notes"},
        {"person.fill", "I prefer casual, conversational tone in my writing"},
    };
    for (const auto &[symbol, text] : exampleLines) {
        examples->addWidget(new FeatureRow(QString::fromLatin1(symbol), QString::fromLatin1(text), m_examples,
                                           FeatureRow::Style::Example));
    }
    block->addWidget(m_examples);
    m_personalizationSection->rows()->addWidget(m_personalizationBlock);

    // These connections use clicked and activated rather than toggled or currentIndexChanged, so
    // the programmatic setChecked and setCurrentIndex calls in the show methods do not write the
    // values back to the view model.
    connect(m_dictation, &QCheckBox::clicked, &m_viewModel, &SettingsViewModel::setEnableTranslation);
    connect(m_window, &QCheckBox::clicked, &m_viewModel, &SettingsViewModel::setEnableTextTranslation);
    connect(m_target, &QComboBox::activated, this,
            [this](int index) { m_viewModel.setTargetLanguage(m_target->itemText(index)); });
    connect(m_personalization, &QCheckBox::clicked, &m_viewModel, &SettingsViewModel::setEnablePersonalization);
    // Every edit is stored as it is made.
    connect(m_context, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_context->toPlainText();
        if (text != m_viewModel.personalizationContext())
            m_viewModel.setPersonalizationContext(text);
    });
    // All three flags refresh through one method, because section visibility depends on two of
    // them taken together.
    connect(&m_viewModel, &SettingsViewModel::enableTranslationChanged, this, &TranslationPane::showSwitches);
    connect(&m_viewModel, &SettingsViewModel::enableTextTranslationChanged, this, &TranslationPane::showSwitches);
    connect(&m_viewModel, &SettingsViewModel::enablePersonalizationChanged, this, &TranslationPane::showSwitches);
    connect(&m_viewModel, &SettingsViewModel::targetLanguageChanged, this, &TranslationPane::showTarget);
    connect(&m_viewModel, &SettingsViewModel::personalizationContextChanged, this, &TranslationPane::showContext);

    // Fills the widgets from the stored values; before this the check boxes are unchecked and the
    // combo shows its first item.
    showSwitches();
    showTarget();
    showContext();
}

void TranslationPane::showSwitches()
{
    m_dictation->setChecked(m_viewModel.enableTranslation());
    m_window->setChecked(m_viewModel.enableTextTranslation());
    m_personalization->setChecked(m_viewModel.enablePersonalization());
    // For example, dictation off and the window on still shows both sections. The personalization
    // block follows only its own flag, so it can be visible inside a hidden section.
    const bool anyTranslation = m_viewModel.enableTranslation() || m_viewModel.enableTextTranslation();
    m_targetSection->setVisible(anyTranslation);
    m_personalizationSection->setVisible(anyTranslation);
    m_personalizationBlock->setVisible(m_viewModel.enablePersonalization());
}

void TranslationPane::showTarget()
{
    const QString target = m_viewModel.targetLanguage();
    // Exact, case-sensitive match; a stored name not in the list gives -1, which leaves the combo
    // with no selection.
    m_target->setCurrentIndex(m_target->findText(target, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // For a target of "German" the line reads "Speak in any language, paste in German".
    m_targetLine->setText(QStringLiteral("Speak in any language, paste in ") + target);
}

void TranslationPane::showContext()
{
    const QString context = m_viewModel.personalizationContext();
    // Only a change from elsewhere is put back, so typing keeps its cursor.
    if (m_context->toPlainText() != context) {
        // Blocking textChanged keeps setPlainText from re-entering the handler that stores edits.
        const QSignalBlocker blocker(m_context);
        m_context->setPlainText(context);
    }
    // The examples show only while the stored context is empty; the first typed character hides
    // them once the view model reports the change back here.
    m_examples->setVisible(context.isEmpty());
}

} // namespace quillora
