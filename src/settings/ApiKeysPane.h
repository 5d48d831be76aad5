#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace quillora {

class DimmingVeil;
class FormSection;
class GroupedForm;
class SettingsViewModel;
class SpinnerButton;
class SymbolRow;
class TranscriptionEngineManager;

// The "API Keys" pane: switches the use of the user's own OpenAI key, enters, shows, saves,
// tests and deletes it, and lists the features that run over it. Holds no state of its own:
// every change of the view model or of the engine choice redraws it.
class ApiKeysPane final : public QWidget {
    Q_OBJECT

public:
    // Tab numbers in the settings sidebar's order, as navigateToTab takes them.
    static constexpr int TranscriptionTab = 2;
    static constexpr int TranslationTab = 3;

    // Where OpenAI hands out keys; the footer's link.
    static QUrl keyPage();

    ApiKeysPane(SettingsViewModel &viewModel, TranscriptionEngineManager &engineManager, QWidget *parent = nullptr);

    // Set by the settings window: shows the pane of the given tab.
    std::function<void(int tab)> navigateToTab;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildSwitchSection(GroupedForm *form);
    void buildKeySection(GroupedForm *form);
    void buildFeaturesSection(GroupedForm *form);
    void buildSecuritySection(GroupedForm *form);
    QPushButton *addFeatureRow(const QString &name, const QString &label, int tab);
    void refresh();

    SettingsViewModel &m_viewModel;
    TranscriptionEngineManager &m_engineManager;

    FormSection *m_switchSection = nullptr;
    QCheckBox *m_toggle = nullptr;
    SymbolRow *m_status = nullptr;
    FormSection *m_keySection = nullptr;
    QLineEdit *m_keyField = nullptr;
    QToolButton *m_eyeButton = nullptr;
    SymbolRow *m_saveConfirmation = nullptr;
    SpinnerButton *m_saveButton = nullptr;
    QWidget *m_storedKeyButtons = nullptr;
    SpinnerButton *m_testButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    SymbolRow *m_result = nullptr;
    SymbolRow *m_error = nullptr;
    FormSection *m_featuresSection = nullptr;
    DimmingVeil *m_featuresVeil = nullptr;
    QList<QLabel *> m_featureValues;
};

} // namespace quillora
