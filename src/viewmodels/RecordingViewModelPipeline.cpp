/*
 * Carries a stopped recording through transcription, an optional translation and the history,
 * ending in a Perplexity search or text typed into the focused application. processRecording reads
 * the settings once, then after each await checks both the run's cancellation token and whether
 * the run is still the one held in m_transcriptionTask. A run that has lost that place only
 * deletes its own audio file and leaves the recording state, sounds and flags alone. translate
 * returns no value on every failure or cancellation, so the caller falls back to the transcribed
 * text. finishRun clears the state without checking currency, so its callers check first.
 */
#include "viewmodels/RecordingViewModel.h"

#include "foundation/ErrorDescription.h"
#include "foundation/UserDefaults.h"
#include "services/account/AccountSession.h"
#include "services/account/KeychainError.h"
#include "services/account/KeychainService.h"
#include "services/audio/AudioRecordingService.h"
#include "services/audio/SoundService.h"
#include "services/keyboard/KeyboardService.h"
#include "services/transcription/TranscriptionEngineManager.h"
#include "viewmodels/LanguageOptions.h"
#include "viewmodels/RecordingViewModelDetail.h"
#include "viewmodels/TextCaseFormat.h"
#include "viewmodels/TranslationRoutes.h"

// The processing run: from a stopped recording through transcription, translation and the
// history to the inserted text (or the search), owning the shared state only while current.

namespace quillora {

using namespace dictation;

namespace {
// Shown as the processing message while translate waits for a translation, in place of the
// transcribing message.
const QString Translating = QStringLiteral("Translating…");
} // namespace

// A snapshot of the defaults taken once per run by readSettings, so a setting changed mid-run does
// not mix old and new values.
struct RecordingViewModel::TranscriptionSettings {
    bool enableTranslation = false;
    QString targetLanguage;
    bool enablePersonalization = false;
    std::optional<QString> personalizationContext;
    TextCaseFormat textCaseFormat = TextCaseFormat::normal;
    std::optional<QString> transcriptionLanguage;
};

// MARK: the processing run

RecordingViewModel::TranscriptionSettings RecordingViewModel::readSettings() const
{
    TranscriptionSettings settings;
    const std::optional<QString> storedTarget = m_defaults->stringValue(QStringLiteral("targetLanguage"));
    // A stored target of "None" turns translation off whatever enableTranslation says, and the
    // target then reads "English"; with nothing stored the target is also "English" and only the
    // flag decides.
    const bool targetIsNone = storedTarget == QLatin1String("None");
    settings.enableTranslation = m_defaults->boolValue(QStringLiteral("enableTranslation")).value_or(false) && !targetIsNone;
    settings.targetLanguage = storedTarget && !targetIsNone ? *storedTarget : QStringLiteral("English");
    settings.enablePersonalization = m_defaults->boolValue(QStringLiteral("enablePersonalization")).value_or(false);
    settings.personalizationContext = m_defaults->stringValue(QStringLiteral("personalizationContext"));
    // A raw value that TextCaseFormat does not recognise falls back to normal rather than failing
    // the run.
    if (const std::optional<QString> raw = m_defaults->stringValue(QStringLiteral("textCaseFormat")))
        settings.textCaseFormat = TextCaseFormat::fromRawValue(*raw).value_or(TextCaseFormat::normal);
    const std::optional<QString> language = m_defaults->stringValue(QStringLiteral("transcriptionLanguage"));
    // An empty stored language counts as none: it is logged as "auto" and the engine gets no
    // language.
    if (language && !language->isEmpty())
        settings.transcriptionLanguage = language;
    return settings;
}

// Finds the option whose code equals the transcription language and compares its name with the
// target, ignoring case; with no language, or no option for that code, it answers false.
bool RecordingViewModel::sourceMatchesTarget(const std::optional<QString> &transcriptionLanguage,
                                             const QString &targetLanguage)
{
    if (!transcriptionLanguage || transcriptionLanguage->isEmpty())
        return false;
    for (const TranscriptionLanguageOption &option : transcriptionLanguageOptions()) {
        if (option.code != *transcriptionLanguage)
            continue;
        // The same language: the name itself, or the name with a variant in parentheses
        // ("Chinese (Simplified)"). A shared prefix is not enough (Malay, Malayalam).
        const QString name = option.name;
        if (targetLanguage.compare(name, Qt::CaseInsensitive) == 0)
            return true;
        const QString variantPrefix = name + QStringLiteral(" (");
        // Only the first option with the matching code is judged. Example: name "Chinese" with
        // target "chinese (Simplified)" matches, while name "Malay" with target "Malayalam" does
        // not, since the prefix must be "Malay (".
        return targetLanguage.startsWith(variantPrefix, Qt::CaseInsensitive) && targetLanguage.endsWith(QLatin1Char(')'));
    }
    return false;
}

// Runs are told apart by id only, so a run whose id was replaced or cleared by a stop or cancel is
// no longer current.
bool RecordingViewModel::isCurrent(const Run &run) const
{
    return m_transcriptionTask && m_transcriptionTask->id == run.id;
}

// A still-current run that was cancelled hands its cleanup to resetToIdle instead of deleting the
// file here.
void RecordingViewModel::endCancelledRun(const Run &run, const QUrl &audioURL)
{
    if (isCurrent(run)) {
        resetToIdle();
        return;
    }
    // A newer take may be running: touch nothing of it, only this run's own file.
    deleteFile(audioURL);
}

void RecordingViewModel::endRunWithoutSpeech(const Run &run, const QUrl &audioURL)
{
    // A blank row in the history, or a typed space, helps nobody.
    transcription().info(QStringLiteral("🔇 No speech recognized"));
    deleteFile(audioURL);
    m_soundService->playErrorSound();
    finishRun(run);
}

// Does not check currency itself: every caller has checked that the run is still current first.
void RecordingViewModel::finishRun(const Run &run)
{
    setRecordingState(RecordingState::idle());
    m_transcriptionTask.reset();
}

QCoro::Task<> RecordingViewModel::processRecording(QUrl audioURL, double duration, bool allowTranslation,
                                                   bool isPerplexityMode, Run run)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    // After every wait: a run that is no longer the current one touches nothing shared.
    const auto cancelled = [this, &run] { return run.token.isCancelled() || !isCurrent(run); };
    if (cancelled()) {
        endCancelledRun(run, audioURL);
        co_return;
    }
    const TranscriptionSettings settings = readSettings();
    const QString engineWord = m_engineManager->engineType() == TranscriptionEngineType::OnDevice
                                   ? QStringLiteral("On-Device")
                                   : QStringLiteral("Cloud");
    transcription().info(QStringLiteral("⚙️ Settings: translate=") + boolText(settings.enableTranslation)
                         + QStringLiteral(", lang=") + settings.targetLanguage + QStringLiteral(", srcLang=")
                         + settings.transcriptionLanguage.value_or(QStringLiteral("auto")) + QStringLiteral(", engine=")
                         + engineWord);
    if (cancelled()) {
        endCancelledRun(run, audioURL);
        co_return;
    }
    transcription().info(QStringLiteral("🎤 Transcribing via ") + engineWord + QStringLiteral("…"));

    QString text;
    std::exception_ptr failure;
    TranscriptionEngine *engine = nullptr;
    try {
        engine = co_await m_engineManager->currentEngine();
    } catch (...) {
        failure = std::current_exception();
    }
    alive.check();
    if (cancelled()) {
        endCancelledRun(run, audioURL);
        co_return;
    }
    // When the engine lookup failed, engine stays null and failure is set, so the transcribe call
    // is skipped; the failure is reported only after the cancellation check below, so a cancelled
    // run never shows an error.
    try {
        if (engine) {
            const TranscriptionResult result
                = co_await engine->transcribe(audioURL, duration, settings.transcriptionLanguage);
            text = result.text;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    alive.check();
    if (cancelled()) {
        endCancelledRun(run, audioURL);
        co_return;
    }
    if (failure) {
        failRun(run, audioURL, describeError(failure));
        co_return;
    }
    // Text of only whitespace counts as no speech: the file goes, the error sound plays and
    // nothing reaches the history.
    if (text.trimmed().isEmpty()) {
        endRunWithoutSpeech(run, audioURL);
        co_return;
    }
    transcription().info(QStringLiteral("✅ Transcribed: ") + preview(text));

    const bool matches = sourceMatchesTarget(settings.transcriptionLanguage, settings.targetLanguage);
    // Example: translation enabled, the take not transcribe-only or Perplexity, and no
    // transcription language set gives matches false and perform true; setting the language to the
    // target's own code turns perform off.
    const bool perform = settings.enableTranslation && allowTranslation && !matches;
    transcription().debug(QStringLiteral("🔀 Translation decision: enableTranslation=") + boolText(settings.enableTranslation)
                          + QStringLiteral(", shouldTranslate=") + boolText(allowTranslation)
                          + QStringLiteral(", srcMatchesTarget=") + boolText(matches) + QStringLiteral(", perform=")
                          + boolText(perform) + QStringLiteral(", targetLang=") + settings.targetLanguage);

    std::optional<QString> translated;
    if (perform) {
        if (cancelled()) {
            endCancelledRun(run, audioURL);
            co_return;
        }
        translated = co_await translate(text, settings, run);
        alive.check();
    }
    if (cancelled()) {
        endCancelledRun(run, audioURL);
        co_return;
    }

    // The caller clears allowTranslation for Perplexity takes, so translated is empty here and the
    // history keeps only the original.
    if (isPerplexityMode) {
        transcription().info(QStringLiteral("🔍 Opening Perplexity with query"));
        m_historyService.addItem(HistoryItem::create(text, std::nullopt, false, std::nullopt, std::nullopt));
        m_perplexityService.search(text);
        deleteFile(audioURL);
        finishRun(run);
        m_soundService->playEndSound();
        co_return;
    }

    // A translation that did not happen is recorded as none.
    const QString finalText = translated.value_or(text);
    // A translated item records its source as "Auto-detected" whatever transcription language was
    // set.
    m_historyService.addItem(translated ? HistoryItem::create(text, *translated, true, QStringLiteral("Auto-detected"),
                                                              settings.targetLanguage)
                                        : HistoryItem::create(text, std::nullopt, false, std::nullopt, std::nullopt));
    // The insertion runs whole once begun: its pauses are never cut short, or the user's old
    // clipboard would be pasted.
    const bool pasted = co_await m_keyboardService->insertText(settings.textCaseFormat.apply(finalText));
    alive.check();
    // The file goes even when the run was cancelled during insertion, since no one else refers to
    // this run's file.
    deleteFile(audioURL);
    // Cancelled while it typed: the state, the sounds and the flags may be a newer take's.
    if (!isCurrent(run))
        co_return;
    // A text the focused application never took is no success; the history still has it.
    if (pasted)
        m_soundService->playEndSound();
    else
        m_soundService->playErrorSound();
    finishRun(run);
}

// Picks the route first: with a personal key the translation is made directly with that key,
// otherwise through the cloud service, which needs a signed-in session.
QCoro::Task<std::optional<QString>> RecordingViewModel::translate(const QString &transcription,
                                                                  const TranscriptionSettings &settings, Run run)
{
    const Lifetime::Guard alive = m_lifetime.guard();
    const LogHandle &log = Logger::shared().transcriptionLogger;
    const auto failed = [&log](const QString &reason) {
        log.notice(QStringLiteral("⚠️ Translation failed (") + reason + QStringLiteral("), using original text"));
    };
    // An empty stored key can only fail: it counts as none, like the engine choice does.
    bool direct = false;
    std::optional<QString> routeUnknown;
    try {
        // Only a keychain error is turned into a logged failure here; any other exception leaves
        // this coroutine.
        direct = co_await m_engineManager->usesPersonalAPIKey();
    } catch (const KeychainError &error) {
        routeUnknown = error.errorDescription();
    }
    alive.check();
    if (routeUnknown) {
        failed(*routeUnknown);
        co_return std::nullopt;
    }
    if (run.token.isCancelled())
        co_return std::nullopt;
    if (!direct && !m_session->isSignedIn()) {
        log.notice(QStringLiteral("⚠️ No translation capability, using transcribed text"));
        co_return std::nullopt;
    }
    setProcessingMessage(Translating);
    // The personalization context is passed only when personalization is enabled, even if one is
    // stored.
    const std::optional<QString> context = settings.enablePersonalization ? settings.personalizationContext : std::nullopt;
    log.debug(QStringLiteral("🌍 Translating to ") + settings.targetLanguage + QStringLiteral(" via ")
              + (direct ? QStringLiteral("direct") : QStringLiteral("API")) + QStringLiteral("…"));
    if (context && !context->isEmpty())
        log.debug(QStringLiteral("✨ Using personalized translation context"));

    QString apiKey;
    if (direct) {
        bool keyRead = true;
        try {
            apiKey = co_await m_keychainService->retrieve();
        } catch (const KeychainError &error) {
            failed(error.errorDescription());
            keyRead = false;
        }
        alive.check();
        // A key that could not be read was already logged as a failure, so this only returns.
        if (run.token.isCancelled() || !keyRead)
            co_return std::nullopt;
    }
    QString translated;
    std::exception_ptr failure;
    try {
        // Two statements: GCC 12 mishandles a co_await in each arm of a conditional.
        if (direct)
            translated = co_await m_translation->translateWithOpenAI(transcription, settings.targetLanguage, apiKey, context);
        else
            translated = co_await m_translation->translateWithCloudService(transcription, settings.targetLanguage, context);
    } catch (...) {
        failure = std::current_exception();
    }
    alive.check();
    // A translation error never fails the run: it is logged and the original text is used.
    if (failure) {
        failed(describeError(failure));
        co_return std::nullopt;
    }
    // A run cancelled during the request discards the translation it did get.
    if (run.token.isCancelled())
        co_return std::nullopt;
    log.info(QStringLiteral("✅ Translated: ") + preview(translated));
    co_return translated;
}

// Reached only after processRecording's cancellation check, so the run is still current when
// failTake changes the state; the task is reset only while it stays current.
void RecordingViewModel::failRun(const Run &run, const QUrl &audioURL, const QString &description)
{
    const QString message = QStringLiteral("Transcription failed: ") + description;
    failTake(message);
    deleteFile(audioURL);
    if (isCurrent(run))
        m_transcriptionTask.reset();
}

} // namespace quillora
