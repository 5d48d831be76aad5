#pragma once

#include "foundation/Async.h"
#include "viewmodels/TextCaseFormat.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillora {

class AccountSession;
class KeychainService;
class LaunchAtLoginService;
class OpenAIService;
class UserDefaults;

// Every user setting as a published property, each stored in the user defaults whenever it is
// assigned (also with an equal value); the state of the user's own OpenAI key; a mirror of the
// account session's signed-in state and e-mail. Creating it loads every setting through its
// property, so every settings key is written back at each launch. Main thread only.
//
// Each property's change signal is emitted on every assignment, before the setting's own
// handler runs.
class SettingsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
    Q_PROPERTY(bool isApiKeyVisible READ isApiKeyVisible WRITE setApiKeyVisible NOTIFY isApiKeyVisibleChanged)
    Q_PROPERTY(bool isTesting READ isTesting NOTIFY isTestingChanged)
    // Invalid when there is none, else a TestResult.
    Q_PROPERTY(QVariant testResult READ testResultValue NOTIFY testResultChanged)
    // Empty when there is none.
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isKeySaved READ isKeySaved NOTIFY isKeySavedChanged)
    Q_PROPERTY(bool saveSuccess READ saveSuccess NOTIFY saveSuccessChanged)
    Q_PROPERTY(bool usePersonalApiKey READ usePersonalApiKey WRITE setUsePersonalApiKey NOTIFY usePersonalApiKeyChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    // Empty when there is none.
    Q_PROPERTY(QString userEmail READ userEmailText NOTIFY userEmailChanged)
    Q_PROPERTY(bool enableTranslation READ enableTranslation WRITE setEnableTranslation NOTIFY enableTranslationChanged)
    Q_PROPERTY(bool enableTextTranslation READ enableTextTranslation WRITE setEnableTextTranslation NOTIFY
                   enableTextTranslationChanged)
    Q_PROPERTY(QString targetLanguage READ targetLanguage WRITE setTargetLanguage NOTIFY targetLanguageChanged)
    Q_PROPERTY(bool enablePersonalization READ enablePersonalization WRITE setEnablePersonalization NOTIFY
                   enablePersonalizationChanged)
    Q_PROPERTY(QString personalizationContext READ personalizationContext WRITE setPersonalizationContext NOTIFY
                   personalizationContextChanged)
    Q_PROPERTY(QString transcriptionLanguage READ transcriptionLanguage WRITE setTranscriptionLanguage NOTIFY
                   transcriptionLanguageChanged)
    // The format's raw value; a text that names no format assigns `normal`.
    Q_PROPERTY(
        QString textCaseFormat READ textCaseFormatRawValue WRITE setTextCaseFormatRawValue NOTIFY textCaseFormatChanged)
    Q_PROPERTY(bool soundEnabled READ soundEnabled WRITE setSoundEnabled NOTIFY soundEnabledChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)

public:
    // The outcome of the last key check.
    enum class TestResult { Success, Failure };
    Q_ENUM(TestResult)

    using ScheduleAfter
        = std::function<void(std::chrono::milliseconds delay, QObject *context, std::function<void()> action)>;

    // Everything the view model works with. Pointers are not owned and must outlive it.
    struct Dependencies {
        std::shared_ptr<KeychainService> keychainService;
        UserDefaults *defaults = nullptr;
        AccountSession *session = nullptr;
        std::unique_ptr<LaunchAtLoginService> launchAtLogin;
        // Runs `action` once after `delay` unless `context` is gone first; empty: a Qt timer.
        ScheduleAfter scheduleAfter;

        // The keychain's default store, the standard user defaults, the shared session, the
        // desktop's login item.
        static Dependencies system();
    };

    static constexpr std::chrono::milliseconds saveSuccessDuration{2000};

    // Created on first use, never released.
    static SettingsViewModel &shared();

    // Loads every setting (writing each back) and binds the session's state.
    explicit SettingsViewModel(Dependencies dependencies, QObject *parent = nullptr);
    ~SettingsViewModel() override;

    QString apiKey() const { return m_apiKey; }
    void setApiKey(const QString &value);
    bool isApiKeyVisible() const { return m_isApiKeyVisible; }
    void setApiKeyVisible(bool value);
    bool isTesting() const { return m_isTesting; }
    std::optional<TestResult> testResult() const { return m_testResult; }
    QVariant testResultValue() const;
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool isKeySaved() const { return m_isKeySaved; }
    bool saveSuccess() const { return m_saveSuccess; }
    bool isSignedIn() const { return m_isSignedIn; }
    std::optional<QString> userEmail() const { return m_userEmail; }
    QString userEmailText() const { return m_userEmail.value_or(QString()); }

    // The settings: each setter publishes the value, then runs the setting's handler.
    bool usePersonalApiKey() const { return m_usePersonalApiKey; }
    void setUsePersonalApiKey(bool value);
    bool enableTranslation() const { return m_enableTranslation; }
    void setEnableTranslation(bool value);
    bool enableTextTranslation() const { return m_enableTextTranslation; }
    void setEnableTextTranslation(bool value);
    QString targetLanguage() const { return m_targetLanguage; }
    // "None" also turns dictation translation off.
    void setTargetLanguage(const QString &value);
    bool enablePersonalization() const { return m_enablePersonalization; }
    void setEnablePersonalization(bool value);
    QString personalizationContext() const { return m_personalizationContext; }
    void setPersonalizationContext(const QString &value);
    // A language code; empty for automatic detection.
    QString transcriptionLanguage() const { return m_transcriptionLanguage; }
    void setTranscriptionLanguage(const QString &value);
    TextCaseFormat textCaseFormat() const { return m_textCaseFormat; }
    void setTextCaseFormat(TextCaseFormat value);
    QString textCaseFormatRawValue() const { return m_textCaseFormat.rawValue(); }
    void setTextCaseFormatRawValue(const QString &rawValue);
    bool soundEnabled() const { return m_soundEnabled; }
    void setSoundEnabled(bool value);
    bool launchAtLogin() const { return m_launchAtLogin; }
    // Registers or unregisters the login item; when the system refuses, the property returns
    // to the real registration shortly after.
    void setLaunchAtLogin(bool value);

    // Reads the stored key again: the keyring may have changed outside the program.
    QCoro::Task<> reloadAPIKey();
    // Stores `apiKey` in the keychain as it is.
    QCoro::Task<> saveAPIKey();
    QCoro::Task<> deleteAPIKey();
    // Asks OpenAI, with `apiKey` and without storing it, whether it takes the key.
    QCoro::Task<> testAPIKey();
    // Checks the form of `apiKey`, then saveAPIKey() when it passes.
    QCoro::Task<> validateAndSaveAPIKey();
    // Opens the account site's account page in the browser.
    void openAccountPage();

Q_SIGNALS:
    void apiKeyChanged(const QString &value);
    void isApiKeyVisibleChanged(bool value);
    void isTestingChanged(bool value);
    void testResultChanged();
    void errorMessageChanged();
    void isKeySavedChanged(bool value);
    void saveSuccessChanged(bool value);
    void usePersonalApiKeyChanged(bool value);
    void isSignedInChanged(bool value);
    void userEmailChanged();
    void enableTranslationChanged(bool value);
    void enableTextTranslationChanged(bool value);
    void targetLanguageChanged(const QString &value);
    void enablePersonalizationChanged(bool value);
    void personalizationContextChanged(const QString &value);
    void transcriptionLanguageChanged(const QString &value);
    void textCaseFormatChanged();
    void soundEnabledChanged(bool value);
    void launchAtLoginChanged(bool value);

private:
    // Reads the stored key once the keyring answers; a key typed meanwhile is kept.
    QCoro::Task<> loadAPIKey();
    void loadTranslationSettings();
    void loadGeneralSettings();
    void bindAccountState();
    // The first half of a key check: false (and nothing else done) when there is no key.
    bool beginKeyCheck();
    // The rest of the form check, once begun: true when the key passed.
    bool finishKeyCheck();
    OpenAIService &openAI();

    void setTesting(bool value);
    void setTestResult(std::optional<TestResult> value);
    void setErrorMessage(std::optional<QString> value);
    void setKeySaved(bool value);
    void setSaveSuccess(bool value);
    void setSignedIn(bool value);
    void setUserEmail(std::optional<QString> value);

    QString m_apiKey;
    bool m_isApiKeyVisible = false;
    bool m_isTesting = false;
    std::optional<TestResult> m_testResult;
    std::optional<QString> m_errorMessage;
    bool m_isKeySaved = false;
    bool m_saveSuccess = false;
    bool m_usePersonalApiKey = true;
    bool m_isSignedIn = false;
    std::optional<QString> m_userEmail;
    bool m_enableTranslation = false;
    bool m_enableTextTranslation = true;
    QString m_targetLanguage = QStringLiteral("English");
    bool m_enablePersonalization = false;
    QString m_personalizationContext;
    QString m_transcriptionLanguage;
    TextCaseFormat m_textCaseFormat = TextCaseFormat::normal;
    bool m_soundEnabled = true;
    bool m_launchAtLogin = false;

    std::shared_ptr<KeychainService> m_keychainService;
    UserDefaults *m_defaults;
    AccountSession *m_session;
    std::unique_ptr<LaunchAtLoginService> m_launchAtLoginService;
    ScheduleAfter m_scheduleAfter;
    // Made at the first connection test, so it reads the OpenAI origin of that moment.
    std::unique_ptr<OpenAIService> m_openAI;
    // Last: ends the member coroutines' waits before anything else of the model goes.
    Lifetime m_lifetime;
};

} // namespace quillora
