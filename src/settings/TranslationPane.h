#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;

namespace quillora {

class FormSection;

class SettingsViewModel;

// The "Translation" pane: translation of dictations and the text-translation window on and
// off, the target language and the personalization context, all bound to the settings view
// model, whose handlers store them.
class TranslationPane final : public QWidget {
    Q_OBJECT
public:
    explicit TranslationPane(SettingsViewModel &viewModel, QWidget *parent = nullptr);

private:
    void showSwitches();
    void showTarget();
    void showContext();

    SettingsViewModel &m_viewModel;
    QCheckBox *m_dictation;
    QCheckBox *m_window;
    FormSection *m_targetSection;
    QComboBox *m_target;
    QLabel *m_targetLine;
    FormSection *m_personalizationSection;
    QCheckBox *m_personalization;
    QWidget *m_personalizationBlock;
    QPlainTextEdit *m_context;
    QWidget *m_examples;
};

} // namespace quillora
