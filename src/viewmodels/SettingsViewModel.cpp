/*
 * Backs the settings screen: the constructor reads every stored setting through its setter, which
 * publishes the value and writes it back to the user defaults, then mirrors the account session's
 * state. The user's OpenAI key moves between the field (m_apiKey), the keychain service and
 * OpenAI's connection check through coroutines that each take a lifetime guard first and call its
 * check after each wait, before state is touched. Key checks start with beginKeyCheck, then end in
 * finishKeyCheck or a request, leaving testResult and errorMessage. Some setters cascade: a "None"
 * target language turns dictation translation off, and a refused login-item change reverts through
 * a queued call.
 */
#include "viewmodels/SettingsViewModel.h"

#include "foundation/ErrorDescription.h"
#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"
#include "services/app/LaunchAtLoginService.h"
#include "services/logging/Logger.h"
#include "services/net/ServiceEndpoints.h"
#include "services/openai/OpenAIService.h"
#include "viewmodels/LanguageOptions.h"

#include <QDesktopServices>
#include <QTimer>

namespace quillora {

namespace {
// Keys in the user defaults; each setter below writes its own key on every assignment.
const QString UsePersonalApiKeyKey = QStringLiteral("usePersonalApiKey");
const QString EnableTranslationKey = QStringLiteral("enableTranslation");
const QString EnableTextTranslationKey = QStringLiteral("enableTextTranslation");
const QString TargetLanguageKey = QStringLiteral("targetLanguage");
const QString EnablePersonalizationKey = QStringLiteral("enablePersonalization");
const QString PersonalizationContextKey = QStringLiteral("personalizationContext");
const QString TranscriptionLanguageKey = QStringLiteral("transcriptionLanguage");
const QString TextCaseFormatKey = QStringLiteral("textCaseFormat");
const QString SoundEnabledKey = QStringLiteral("soundEnabled");
const QString LaunchAtLoginKey = QStringLiteral("launchAtLogin");

// The target language that means no translation; also the value loaded when none is stored.
const QString NoTarget = QStringLiteral("None");
// OpenAI's secret keys begin with this.
const QString SecretKeyPrefix = QStringLiteral("sk-");
const QString InvalidKeyMessage = QStringLiteral("API key is invalid or could not connect to OpenAI.");
const QString RejectedKeyMessage = QStringLiteral("Invalid API key: OpenAI did not accept it.");
const QString NoConnectionMessage = QStringLiteral("Could not connect to OpenAI: ");
// The HTTP status that testAPIKey reports as a rejected key, apart from other answers outside 2xx.
constexpr int Unauthorized = 401;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

const LogHandle &log()
{
    return Logger::shared().transcriptionLogger;
}

// A stored value read as a Boolean, as the user defaults' own reading does: a number is true
// when it is not zero, a text when it says "true" or "yes" (any case) or holds a number other
// than zero; anything else, an absent value included, is false.
bool readAsBool(const UserDefaults &defaults, const QString &key)
{
    const QVariant value = defaults.value(key);
    // Switches on the stored type, not on what its text could convert to.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString: {
        // Trimmed, so " yes " reads true; " 2 " parses as a non-zero number and reads true, "0.0"
        // parses as zero and reads false.
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
            return true;
        bool isNumber = false;
        const double number = text.toDouble(&isNumber);
        return isNumber && number != 0;
    }
    // An absent value (an invalid QVariant) and any other type, such as a list, read false.
    default:
        return false;
    }
}
} // namespace

// scheduleAfter stays empty here, so the constructor falls back to a Qt single-shot timer.
SettingsViewModel::Dependencies SettingsViewModel::Dependencies::system()
{
    Dependencies dependencies;
    dependencies.keychainService = std::make_shared<KeychainService>();
    dependencies.defaults = &UserDefaults::standard();
    dependencies.session = &SessionManager::shared();
    dependencies.launchAtLogin = std::make_unique<LaunchAtLoginService>();
    return dependencies;
}

SettingsViewModel &SettingsViewModel::shared()
{
    // Built on the first call and never deleted, so it is not destroyed at program exit.
    static auto *instance = new SettingsViewModel(Dependencies::system());
    return *instance;
}

SettingsViewModel::SettingsViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_keychainService(std::move(dependencies.keychainService)),
      m_defaults(dependencies.defaults),
      m_session(dependencies.session),
      m_launchAtLoginService(std::move(dependencies.launchAtLogin)),
      m_scheduleAfter(std::move(dependencies.scheduleAfter))
{
    if (!m_scheduleAfter) {
        // Without an injected scheduler, a single-shot timer tied to `context`, so the action is
        // dropped if the context is destroyed first.
        m_scheduleAfter = [](std::chrono::milliseconds delay, QObject *context, std::function<void()> action) {
            QTimer::singleShot(delay, context, std::move(action));
        };
    }
    {
        // The write-back of every setting at launch reaches the file as one write.
        const UserDefaults::Batch batch(*m_defaults);
        // Handed to detach, not awaited: the key arrives whenever the keyring answers, possibly
        // after the batch has closed, while the settings below load at once.
        detach(loadAPIKey());
        loadTranslationSettings();
        loadGeneralSettings();
    }
    // It writes no defaults, so it runs outside the batch.
    bindAccountState();
}

SettingsViewModel::~SettingsViewModel() = default;

// MARK: loading

QCoro::Task<> SettingsViewModel::loadAPIKey()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // Snapshot of the field, compared after the wait to see whether the user typed meanwhile.
    const QString fieldBefore = m_apiKey;
    std::optional<QString> stored;
    try {
        // Only KeychainError is caught; any other exception leaves the coroutine.
        stored = co_await m_keychainService->retrieve();
    } catch (const KeychainError &) {
        // No key, or none readable: the field shows none.
    }
    alive.check();
    // The user may have typed a key while the keyring was asked: theirs stays in the field.
    if (m_apiKey == fieldBefore)
        setApiKey(stored.value_or(QString()));
    // Follows whether the keyring held a key, even when a typed key stays in the field.
    setKeySaved(stored.has_value());
}

QCoro::Task<> SettingsViewModel::reloadAPIKey()
{
    // The keyring may have changed outside the program: the value kept in memory is no proof.
    m_keychainService->forget();
    return loadAPIKey();
}

void SettingsViewModel::loadTranslationSettings()
{
    // An absent value loads "None", not the field's default of "English".
    setTargetLanguage(m_defaults->stringValue(TargetLanguageKey).value_or(NoTarget));
    setEnablePersonalization(readAsBool(*m_defaults, EnablePersonalizationKey));
    setPersonalizationContext(m_defaults->stringValue(PersonalizationContextKey).value_or(QString()));
    // Read after the target language: a stored true still loads false while the target is "None".
    setEnableTranslation(m_targetLanguage != NoTarget && readAsBool(*m_defaults, EnableTranslationKey));
    // Absent means true here, unlike the two readAsBool reads above, where absent means false.
    setEnableTextTranslation(m_defaults->boolValue(EnableTextTranslationKey).value_or(true));
    setTranscriptionLanguage(m_defaults->stringValue(TranscriptionLanguageKey).value_or(QString()));
    log().debug(QStringLiteral("⚙️ Translation settings loaded: dictation=") + boolText(m_enableTranslation)
                + QStringLiteral(", textWindow=") + boolText(m_enableTextTranslation) + QStringLiteral(", language=")
                + m_targetLanguage + QStringLiteral(", personalization=") + boolText(m_enablePersonalization));
    log().debug(QStringLiteral("⚙️ Transcription language: ")
                + (m_transcriptionLanguage.isEmpty() ? QStringLiteral("auto") : m_transcriptionLanguage));
}

void SettingsViewModel::loadGeneralSettings()
{
    // Both default to true when absent.
    setUsePersonalApiKey(m_defaults->boolValue(UsePersonalApiKeyKey).value_or(true));
    setSoundEnabled(m_defaults->boolValue(SoundEnabledKey).value_or(true));
    const std::optional<QString> rawFormat = m_defaults->stringValue(TextCaseFormatKey);
    // A stored name that matches no format loads normal, as an absent one does.
    setTextCaseFormat(rawFormat ? TextCaseFormat::fromRawValue(*rawFormat).value_or(TextCaseFormat::normal)
                                : TextCaseFormat::normal);
    // Equal to the registration, so the handler changes nothing; the key is written here.
    setLaunchAtLogin(m_launchAtLoginService->isEnabled());
    m_defaults->setValue(LaunchAtLoginKey, m_launchAtLogin);
}

void SettingsViewModel::bindAccountState()
{
    // Current values are read now; the session's observer pushes later changes, with this object
    // as its context.
    setSignedIn(m_session->isSignedIn());
    setUserEmail(m_session->userEmail());
    m_session->observeAccountState(
        this, [this](bool signedIn) { setSignedIn(signedIn); },
        [this](const std::optional<QString> &email) { setUserEmail(email); });
}

// MARK: settings

void SettingsViewModel::setUsePersonalApiKey(bool value)
{
    m_usePersonalApiKey = value;
    Q_EMIT usePersonalApiKeyChanged(value);
    m_defaults->setValue(UsePersonalApiKeyKey, value);
}

void SettingsViewModel::setEnableTranslation(bool value)
{
    m_enableTranslation = value;
    Q_EMIT enableTranslationChanged(value);
    m_defaults->setValue(EnableTranslationKey, value);
    log().debug(QStringLiteral("⚙️ Dictation translation enabled: ") + boolText(value));
}

void SettingsViewModel::setEnableTextTranslation(bool value)
{
    m_enableTextTranslation = value;
    Q_EMIT enableTextTranslationChanged(value);
    m_defaults->setValue(EnableTextTranslationKey, value);
    log().debug(QStringLiteral("⚙️ Text translation window enabled: ") + boolText(value));
}

void SettingsViewModel::setTargetLanguage(const QString &value)
{
    m_targetLanguage = value;
    Q_EMIT targetLanguageChanged(value);
    m_defaults->setValue(TargetLanguageKey, value);
    // The nested setter emits and writes enableTranslation before this setter logs the language.
    if (value == NoTarget)
        setEnableTranslation(false);
    log().debug(QStringLiteral("⚙️ Target language changed to: ") + value);
}

void SettingsViewModel::setEnablePersonalization(bool value)
{
    m_enablePersonalization = value;
    Q_EMIT enablePersonalizationChanged(value);
    m_defaults->setValue(EnablePersonalizationKey, value);
}

void SettingsViewModel::setPersonalizationContext(const QString &value)
{
    m_personalizationContext = value;
    Q_EMIT personalizationContextChanged(value);
    m_defaults->setValue(PersonalizationContextKey, value);
}

void SettingsViewModel::setTranscriptionLanguage(const QString &value)
{
    m_transcriptionLanguage = value;
    Q_EMIT transcriptionLanguageChanged(value);
    m_defaults->setValue(TranscriptionLanguageKey, value);
    log().debug(QStringLiteral("⚙️ Transcription language changed to: ") + transcriptionLanguageName(value)
                + QStringLiteral(" (") + (value.isEmpty() ? QStringLiteral("auto") : value) + QLatin1Char(')'));
}

void SettingsViewModel::setTextCaseFormat(TextCaseFormat value)
{
    m_textCaseFormat = value;
    // The signal carries no value; readers take the raw value through textCaseFormatRawValue.
    Q_EMIT textCaseFormatChanged();
    // Stored as the raw string, which loadGeneralSettings parses back.
    m_defaults->setValue(TextCaseFormatKey, value.rawValue());
}

void SettingsViewModel::setTextCaseFormatRawValue(const QString &rawValue)
{
    setTextCaseFormat(TextCaseFormat::fromRawValue(rawValue).value_or(TextCaseFormat::normal));
}

void SettingsViewModel::setSoundEnabled(bool value)
{
    m_soundEnabled = value;
    Q_EMIT soundEnabledChanged(value);
    m_defaults->setValue(SoundEnabledKey, value);
}

void SettingsViewModel::setLaunchAtLogin(bool value)
{
    m_launchAtLogin = value;
    Q_EMIT launchAtLoginChanged(value);
    // Already matching the registration: no service call and no defaults write, so the key keeps
    // what it held.
    if (value == m_launchAtLoginService->isEnabled())
        return;
    // The queued call re-enters this setter with the real registration, which then matches the
    // service, so it returns at the check above and writes nothing.
    if (!m_launchAtLoginService->setEnabled(value)) {
        // Back to the real registration once this assignment is over; the key keeps the
        // requested value until the next launch.
        QMetaObject::invokeMethod(
            this, [this] { setLaunchAtLogin(m_launchAtLoginService->isEnabled()); }, Qt::QueuedConnection);
    }
    // Reached only when the value differed from the registration, whether the service accepted it
    // or not.
    m_defaults->setValue(LaunchAtLoginKey, m_launchAtLogin);
}

// MARK: the user's OpenAI key

QCoro::Task<> SettingsViewModel::saveAPIKey()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // Kept rather than handled in the catch, so the guard's check runs before any state changes.
    std::exception_ptr failure;
    try {
        co_await m_keychainService->save(m_apiKey);
    } catch (const KeychainError &) {
        failure = std::current_exception();
    }
    alive.check();
    if (failure) {
        setErrorMessage(QStringLiteral("Failed to save API key: ") + describeError(failure));
        co_return;
    }
    // A successful save also clears any earlier check result and error.
    setKeySaved(true);
    setSaveSuccess(true);
    setTestResult(std::nullopt);
    setErrorMessage(std::nullopt);
    // Each save turns the flag off 2 s after itself, whatever later saves do.
    m_scheduleAfter(saveSuccessDuration, this, [this] { setSaveSuccess(false); });
}

QCoro::Task<> SettingsViewModel::deleteAPIKey()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    std::exception_ptr failure;
    try {
        co_await m_keychainService->deleteItem();
    } catch (const KeychainError &) {
        failure = std::current_exception();
    }
    alive.check();
    if (failure) {
        setErrorMessage(QStringLiteral("Failed to delete API key: ") + describeError(failure));
        co_return;
    }
    // Deleting also turns off the personal-key setting, which its setter writes to the defaults.
    setApiKey(QString());
    setKeySaved(false);
    setUsePersonalApiKey(false);
    setTestResult(std::nullopt);
    setErrorMessage(std::nullopt);
}

bool SettingsViewModel::beginKeyCheck()
{
    // Empty field: only the error message changes; testing and the last result stay as they were.
    if (m_apiKey.isEmpty()) {
        setErrorMessage(QStringLiteral("Please enter an API key"));
        return false;
    }
    setTesting(true);
    setTestResult(std::nullopt);
    setErrorMessage(std::nullopt);
    return true;
}

bool SettingsViewModel::finishKeyCheck()
{
    // The form only: no trimming, no length test, no request.
    const bool valid = m_apiKey.startsWith(SecretKeyPrefix);
    setTesting(false);
    if (valid) {
        // Passing the prefix alone counts as success, with no request to OpenAI.
        setTestResult(TestResult::Success);
    } else {
        setTestResult(TestResult::Failure);
        setErrorMessage(InvalidKeyMessage);
    }
    return valid;
}

OpenAIService &SettingsViewModel::openAI()
{
    if (!m_openAI)
        m_openAI = std::make_unique<OpenAIService>();
    return *m_openAI;
}

QCoro::Task<> SettingsViewModel::testAPIKey()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    if (!beginKeyCheck())
        co_return;
    // Copied before the request so the answer can be matched to the field afterwards.
    const QString key = m_apiKey;
    std::optional<QString> failure;
    try {
        const int status = co_await openAI().checkConnection(key, alive.token());
        alive.check();
        // For example, 401 gives the rejection text, 503 gives "Could not connect to OpenAI: the
        // server answered with HTTP status 503.", and any 2xx leaves no failure.
        if (status == Unauthorized)
            failure = RejectedKeyMessage;
        else if (status < 200 || status > 299)
            failure = NoConnectionMessage + QStringLiteral("the server answered with HTTP status %1.").arg(status);
    } catch (...) {
        alive.check();
        failure = NoConnectionMessage + describeError(std::current_exception());
    }
    // Testing ends even when the answer is dropped below.
    setTesting(false);
    // The field changed (or the key was deleted) while OpenAI answered: the answer is about
    // a key no longer shown.
    if (m_apiKey != key)
        co_return;
    setTestResult(failure ? TestResult::Failure : TestResult::Success);
    if (failure)
        setErrorMessage(failure);
}

QCoro::Task<> SettingsViewModel::validateAndSaveAPIKey()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // An empty field stops at beginKeyCheck's error; otherwise testing is set and cleared at once
    // with no request, and a key without the prefix is never saved.
    if (beginKeyCheck() && finishKeyCheck()) {
        co_await saveAPIKey();
        alive.check();
    }
}

void SettingsViewModel::openAccountPage()
{
    // When the joined address is invalid, nothing opens and no error is shown.
    const QUrl url = ServiceEndpoints::join(ServiceEndpoints::accountSite(), QStringLiteral("/account"));
    if (!url.isValid())
        return;
    QDesktopServices::openUrl(url);
}

// MARK: published state

void SettingsViewModel::setApiKey(const QString &value)
{
    // Changes only the field; the key reaches the keychain only through saveAPIKey.
    m_apiKey = value;
    Q_EMIT apiKeyChanged(value);
}

void SettingsViewModel::setApiKeyVisible(bool value)
{
    m_isApiKeyVisible = value;
    Q_EMIT isApiKeyVisibleChanged(value);
}

void SettingsViewModel::setTesting(bool value)
{
    m_isTesting = value;
    Q_EMIT isTestingChanged(value);
}

QVariant SettingsViewModel::testResultValue() const
{
    // An invalid QVariant stands for no result, so the view can tell none apart from Failure.
    return m_testResult ? QVariant::fromValue(*m_testResult) : QVariant();
}

void SettingsViewModel::setTestResult(std::optional<TestResult> value)
{
    m_testResult = value;
    Q_EMIT testResultChanged();
}

void SettingsViewModel::setErrorMessage(std::optional<QString> value)
{
    // An empty optional clears the message; errorMessageText then reads an empty string.
    m_errorMessage = std::move(value);
    Q_EMIT errorMessageChanged();
}

void SettingsViewModel::setKeySaved(bool value)
{
    m_isKeySaved = value;
    Q_EMIT isKeySavedChanged(value);
}

void SettingsViewModel::setSaveSuccess(bool value)
{
    m_saveSuccess = value;
    Q_EMIT saveSuccessChanged(value);
}

void SettingsViewModel::setSignedIn(bool value)
{
    m_isSignedIn = value;
    Q_EMIT isSignedInChanged(value);
}

void SettingsViewModel::setUserEmail(std::optional<QString> value)
{
    // Set from the session, at binding and on each of its account changes.
    m_userEmail = std::move(value);
    Q_EMIT userEmailChanged();
}

} // namespace quillora
