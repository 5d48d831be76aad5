/*
 * Builds the General pane as two form sections and keeps their controls in two-way sync with the
 * settings view model. Output holds a text case combo box and its description; Preferences holds
 * two check boxes. User actions call the view model's setters, its change signals write back to
 * the controls, and the constructor seeds the controls once from the current values.
 */
#include "settings/GeneralPane.h"

#include "settings/FormSection.h"
#include "settings/GroupedForm.h"
#include "settings/SettingsStyle.h"
#include "viewmodels/SettingsViewModel.h"
#include "viewmodels/TextCaseFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quillora {

GeneralPane::GeneralPane(SettingsViewModel &viewModel, QWidget *parent) : QWidget(parent), m_viewModel(viewModel)
{
    GroupedForm *form = GroupedForm::filling(this);

    FormSection *output = form->addSection(QStringLiteral("Output"));
    m_textCase = new QComboBox(output);
    for (const TextCaseFormat &format : TextCaseFormat::allCases())
        m_textCase->addItem(format.rawValue(), format.rawValue());
    output->addLabelledRow(QStringLiteral("Text Case"), m_textCase);
    m_description = SettingsStyle::secondaryLabel(QString(), SettingsStyle::caption(font()), output);
    output->rows()->addWidget(m_description);

    FormSection *preferences = form->addSection(QStringLiteral("Preferences"));
    m_sound = new QCheckBox(QStringLiteral("Sound Effects"), preferences);
    m_launchAtLogin = new QCheckBox(QStringLiteral("Launch at Login"), preferences);
    preferences->rows()->addWidget(m_sound);
    preferences->rows()->addWidget(m_launchAtLogin);

    // The user's choices go to the view model; what it publishes comes back to the controls
    // (the menu changes the same properties, and a refused login item turns itself back off).
    connect(m_textCase, &QComboBox::activated, this, [this](int index) {
        // activated fires only on a user choice, not on the setCurrentIndex in showTextCase, so
        // showing a value never feeds back into the setter.
        m_viewModel.setTextCaseFormatRawValue(m_textCase->itemData(index).toString());
    });
    // clicked, unlike toggled, is not emitted by setChecked, so the view model's echoes do not
    // call its setters again.
    connect(m_sound, &QCheckBox::clicked, &m_viewModel, &SettingsViewModel::setSoundEnabled);
    connect(m_launchAtLogin, &QCheckBox::clicked, &m_viewModel, &SettingsViewModel::setLaunchAtLogin);
    connect(&m_viewModel, &SettingsViewModel::textCaseFormatChanged, this, &GeneralPane::showTextCase);
    connect(&m_viewModel, &SettingsViewModel::soundEnabledChanged, m_sound, &QCheckBox::setChecked);
    connect(&m_viewModel, &SettingsViewModel::launchAtLoginChanged, m_launchAtLogin, &QCheckBox::setChecked);

    showTextCase();
    m_sound->setChecked(m_viewModel.soundEnabled());
    m_launchAtLogin->setChecked(m_viewModel.launchAtLogin());
}

QString GeneralPane::formatDescription(const QString &formatRawValue)
{
    // An unknown raw value falls back to normal, so it is described as text as transcribed.
    switch (TextCaseFormat::fromRawValue(formatRawValue).value_or(TextCaseFormat::normal).value()) {
    case TextCaseFormat::normal:
        return QStringLiteral("Text as transcribed");
    case TextCaseFormat::lowercase:
        return QStringLiteral("all lowercase letters");
    case TextCaseFormat::uppercase:
        return QStringLiteral("ALL UPPERCASE LETTERS");
    case TextCaseFormat::titleCase:
        return QStringLiteral("Capitalize First Letter Of Each Word");
    case TextCaseFormat::camelCase:
        return QStringLiteral("camelCaseWithoutSpaces");
    }
    return {};
}

void GeneralPane::showTextCase()
{
    const QString rawValue = m_viewModel.textCaseFormatRawValue();
    // findData gives -1 for a value not in the list, which leaves the combo box with no selection
    // while the description falls back to normal's.
    m_textCase->setCurrentIndex(m_textCase->findData(rawValue));
    m_description->setText(formatDescription(rawValue));
}

} // namespace quillora
