#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

namespace quillora {

class SettingsViewModel;

// The "General" pane: the output text case, sound effects and launch at login, each bound to
// the settings view model, whose handlers store them.
class GeneralPane final : public QWidget {
    Q_OBJECT
public:
    explicit GeneralPane(SettingsViewModel &viewModel, QWidget *parent = nullptr);

    // The line under the picker for the format now chosen.
    static QString formatDescription(const QString &formatRawValue);

private:
    void showTextCase();

    SettingsViewModel &m_viewModel;
    QComboBox *m_textCase;
    QLabel *m_description;
    QCheckBox *m_sound;
    QCheckBox *m_launchAtLogin;
};

} // namespace quillora
