/*
 * Runs one translation from the window's input text and delivers the result. `translate` checks
 * that nothing is running, that the text is not blank and that translation is enabled, then
 * snapshots the settings. It asks the keychain which route to use, sends the text through
 * `TranslationRoutes` and hands a success to `finishTranslation`, which applies the case, records
 * history, copies to the pasteboard, closes the window and schedules the toast. `m_request`,
 * `m_choosingRoute` and `m_isTranslating` are shared with `dropRunningRequest`: bumping the
 * counter makes a waiting request discard its answer. After each await, `alive.check()` comes
 * first, so a destroyed view model is never touched.
 */
#include "viewmodels/TranslationViewModel.h"

#include "foundation/ErrorDescription.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TextTruncation.h"
#include "foundation/UserDefaults.h"
#include "platform/Pasteboard.h"
#include "platform/SystemBackends.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"
#include "services/logging/Logger.h"
#include "viewmodels/RecordingViewModel.h"
#include "viewmodels/TextCaseFormat.h"
#include "viewmodels/TranslationRoutes.h"

#include <QTimer>

namespace quillora {

namespace {
// Shown when the keychain picks the cloud route but no session is signed in.
const QString SignInNeeded = QStringLiteral("Sign in to translate, or add your own OpenAI API key in Settings → API Keys");

const LogHandle &transcription()
{
    return Logger::shared().transcriptionLogger;
}
} // namespace

// Read once per request, before any await, so the language that is sent is also the one recorded
// in history.
struct TranslationViewModel::Settings {
    QString targetLanguage;
    std::optional<QString> personalizationContext;
};

// `scheduleAfter` is left empty here, so the constructor installs the Qt timer.
TranslationViewModel::Dependencies TranslationViewModel::Dependencies::system()
{
    Dependencies dependencies;
    dependencies.translation = TranslationRoutes::createServiceRoutes();
    dependencies.session = &SessionManager::shared();
    dependencies.keychainService = std::make_shared<KeychainService>();
    dependencies.defaults = &UserDefaults::standard();
    dependencies.pasteboard = SystemBackends::clipboard();
    return dependencies;
}

// `m_historyService` is built from `*m_defaults`, which is valid only because `m_defaults` is
// declared before it; reordering those members would dereference an uninitialised pointer.
// `defaults` must therefore be non-null.
TranslationViewModel::TranslationViewModel(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_translation(std::move(dependencies.translation)),
      m_session(dependencies.session),
      m_keychainService(std::move(dependencies.keychainService)),
      m_defaults(dependencies.defaults),
      m_historyService(*m_defaults),
      m_pasteboard(std::move(dependencies.pasteboard)),
      m_scheduleAfter(std::move(dependencies.scheduleAfter))
{
    // The default passes `context` to `QTimer::singleShot`, so a pending toast is discarded if the
    // view model is destroyed first.
    if (!m_scheduleAfter) {
        m_scheduleAfter = [](std::chrono::milliseconds delay, QObject *context, std::function<void()> action) {
            QTimer::singleShot(delay, context, std::move(action));
        };
    }
}

TranslationViewModel::~TranslationViewModel() = default;

// MARK: published state

void TranslationViewModel::setInputText(const QString &text)
{
    m_inputText = text;
    Q_EMIT inputTextChanged(text);
    // `canTranslate` is re-emitted on every set, even when its value did not change.
    Q_EMIT canTranslateChanged(canTranslate());
}

void TranslationViewModel::setIsTranslating(bool translating)
{
    m_isTranslating = translating;
    Q_EMIT isTranslatingChanged(translating);
    Q_EMIT canTranslateChanged(canTranslate());
}

void TranslationViewModel::setErrorMessage(const QString &message)
{
    m_errorMessage = message;
    Q_EMIT errorMessageChanged(message);
}

bool TranslationViewModel::canTranslate() const
{
    // Blank means only white space, so "  \n" gives false.
    return !m_inputText.trimmed().isEmpty() && !m_isTranslating;
}

void TranslationViewModel::announceTranslationCopied()
{
    NotificationCenter::defaultCenter().post(RecordingViewModel::notificationShowTranslationNotification(),
                                             {{QStringLiteral("message"), QStringLiteral("Translation copied to clipboard")}});
}

// MARK: translation

void TranslationViewModel::dropRunningRequest()
{
    // With nothing running the counter stays as it is.
    if (!m_isTranslating && !m_choosingRoute)
        return;
    // A request numbered 3 now sees `m_request` at 4, so its `dropped()` returns true at its next
    // check.
    ++m_request;
    // Clearing both flags lets a new request start at once, while the old coroutine is still
    // waiting.
    m_choosingRoute = false;
    if (m_isTranslating)
        setIsTranslating(false);
}

TranslationViewModel::Settings TranslationViewModel::readSettings() const
{
    Settings settings;
    const std::optional<QString> target = m_defaults->stringValue(QStringLiteral("targetLanguage"));
    // A missing target or the stored "None" both fall back to "English".
    settings.targetLanguage = target && *target != QLatin1String("None") ? *target : QStringLiteral("English");
    // Personalization counts only when explicitly enabled; even then, the context stays empty if
    // no string is stored.
    if (m_defaults->boolValue(QStringLiteral("enablePersonalization")).value_or(false))
        settings.personalizationContext = m_defaults->stringValue(QStringLiteral("personalizationContext"));
    return settings;
}

QCoro::Task<> TranslationViewModel::translate()
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // The window's Return key calls in even while the Translate button is disabled: one
    // request at a time, or the second would record and copy a result of its own.
    if (m_isTranslating || m_choosingRoute) {
        transcription().debug(QStringLiteral("⏳ Translation already running, request ignored"));
        co_return;
    }
    if (m_inputText.trimmed().isEmpty()) {
        setErrorMessage(QStringLiteral("Please enter text to translate"));
        co_return;
    }
    // Only an explicit false blocks translation; a missing setting leaves it enabled.
    if (m_defaults->boolValue(QStringLiteral("enableTextTranslation")) == false) {
        setErrorMessage(QStringLiteral("Text Translation Window is disabled. Enable it in Settings → Translation"));
        co_return;
    }
    const Settings settings = readSettings();
    // The number is taken before the first await, so a `dropRunningRequest` during the keychain
    // query is detected afterwards.
    const quint64 request = ++m_request;
    // After every wait: a request whose window was closed meanwhile touches nothing.
    const auto dropped = [this, request] {
        if (request == m_request)
            return false;
        transcription().debug(QStringLiteral("🚫 Translation for a closed window dropped"));
        return true;
    };
    m_choosingRoute = true;
    bool direct = false;
    std::optional<QString> routeUnknown;
    try {
        // A `KeychainError` becomes the message shown to the user, once the request is known not
        // to be dropped.
        direct = co_await m_keychainService->shouldUsePersonalAPIKey();
    } catch (const KeychainError &error) {
        routeUnknown = error.errorDescription();
    }
    // This must precede `dropped()`, which reads a member of a possibly destroyed object.
    alive.check();
    if (dropped())
        co_return;
    m_choosingRoute = false;
    if (routeUnknown) {
        setErrorMessage(*routeUnknown);
        co_return;
    }
    // The cloud route needs a signed-in session.
    if (!direct && !m_session->isSignedIn()) {
        setErrorMessage(SignInNeeded);
        co_return;
    }

    // The text as it is now is what is sent and recorded; the user may go on editing the
    // field while the request runs.
    const QString text = m_inputText;
    // `isTranslating` is raised before the error is cleared, so `canTranslate` turns false
    // immediately.
    setIsTranslating(true);
    setErrorMessage(QString());
    transcription().debug(QStringLiteral("🌍 Popup translating: lang=") + settings.targetLanguage + QStringLiteral(", via=")
                          + (direct ? QStringLiteral("direct") : QStringLiteral("API")) + QStringLiteral(", textLen=")
                          + QString::number(characterCount(text)) + QStringLiteral(", personalized=")
                          + (settings.personalizationContext ? QStringLiteral("true") : QStringLiteral("false")));

    QString translated;
    std::exception_ptr failure;
    try {
        // Two statements: GCC 12 mishandles a co_await in each arm of a conditional.
        if (direct) {
            // Retrieving the key is a separate wait, so the request is checked again before
            // sending.
            const QString apiKey = co_await m_keychainService->retrieve();
            alive.check();
            if (dropped())
                co_return;
            translated = co_await m_translation->translateWithOpenAI(text, settings.targetLanguage, apiKey,
                                                                     settings.personalizationContext);
        } else {
            translated = co_await m_translation->translateWithCloudService(text, settings.targetLanguage,
                                                                           settings.personalizationContext);
        }
    } catch (...) {
        // The failure is kept, not handled, so a request that was dropped or destroyed meanwhile
        // sets no message.
        failure = std::current_exception();
    }
    alive.check();
    if (dropped())
        co_return;
    // On failure the input text stays, so the user can retry as it is.
    if (failure) {
        const QString description = describeError(failure);
        Logger::shared().generalLogger.error(QStringLiteral("❌ Translation failed: ") + description);
        setErrorMessage(QStringLiteral("Translation failed: ") + description);
        setIsTranslating(false);
        co_return;
    }
    finishTranslation(text, translated, settings.targetLanguage);
}

void TranslationViewModel::finishTranslation(const QString &sentText, const QString &translated,
                                             const QString &targetLanguage)
{
    transcription().info(QStringLiteral("✅ Translated successfully"));
    // A missing or unrecognised stored format falls back to `normal`.
    TextCaseFormat textCase = TextCaseFormat::normal;
    if (const std::optional<QString> raw = m_defaults->stringValue(QStringLiteral("textCaseFormat")))
        textCase = TextCaseFormat::fromRawValue(*raw).value_or(TextCaseFormat::normal);
    // The case applies only to the copied text; history keeps the translation as it came back.
    const QString delivered = textCase.apply(translated);
    m_historyService.addItem(
        HistoryItem::create(sentText, translated, true, QStringLiteral("Auto-detected"), targetLanguage));

    // Edits typed while the request ran are the user's next text: they stay.
    if (m_inputText == sentText)
        setInputText(QString());
    setIsTranslating(false);

    // The clipboard is cleared first, then holds only the new string.
    m_pasteboard->clearContents();
    m_pasteboard->setString(delivered);
    transcription().info(QStringLiteral("✅ Translated text copied to clipboard"));
    transcription().debug(QStringLiteral("🔄 Calling onTranslationComplete callback..."));
    if (onTranslationComplete) {
        // A copy: the owner's callback closes the window, which unsets the callback itself.
        const std::function<void()> callback = onTranslationComplete;
        callback();
        transcription().debug(QStringLiteral("✅ Window close callback executed"));
    } else {
        transcription().notice(QStringLiteral("⚠️ onTranslationComplete callback is nil, using notification fallback"));
        NotificationCenter::defaultCenter().post(RecordingViewModel::notificationHideTranslationPopup());
    }
    // The toast is asked for `toastDelay` (200 ms) after the copy, with `this` as context so it is
    // skipped if the view model is gone.
    m_scheduleAfter(toastDelay, this, [this] { announceTranslationCopied(); });
}

} // namespace quillora
