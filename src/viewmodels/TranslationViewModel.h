#pragma once

#include "foundation/Async.h"
#include "services/history/HistoryService.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quillora {

class AccountSession;
class KeychainService;
class Pasteboard;
class TranslationRoutes;
class UserDefaults;

// The state behind the text-translation window, and the translation itself: checks the
// text and the settings, translates through OpenAI with the user's key or through the
// cloud service, applies the text case, records the translation in the history, puts it on
// the clipboard, asks the window's owner to close the window and then for the toast.
// Main thread only, teardown included.
class TranslationViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool isTranslating READ isTranslating NOTIFY isTranslatingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool canTranslate READ canTranslate NOTIFY canTranslateChanged)

public:
    // How long after the copy the toast is asked for.
    static constexpr std::chrono::milliseconds toastDelay{200};

    // Everything the view model works with. Pointers are not owned and must outlive it.
    struct Dependencies {
        std::unique_ptr<TranslationRoutes> translation;
        AccountSession *session = nullptr;
        std::shared_ptr<KeychainService> keychainService;
        UserDefaults *defaults = nullptr;
        std::unique_ptr<Pasteboard> pasteboard;
        // Runs `action` once after `delay` unless `context` is gone first; empty: a Qt timer.
        std::function<void(std::chrono::milliseconds delay, QObject *context, std::function<void()> action)> scheduleAfter;

        // The desktop's services: the shared session and cloud client, an OpenAI client of
        // its own, the keyring, the standard user defaults and the clipboard.
        static Dependencies system();
    };

    explicit TranslationViewModel(Dependencies dependencies, QObject *parent = nullptr);
    ~TranslationViewModel() override;

    const QString &inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    bool isTranslating() const { return m_isTranslating; }
    // Null: no message.
    const QString &errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const QString &message);
    // The text holds more than white space and no translation is running.
    bool canTranslate() const;

    // Translates inputText as it stands when called. Every failure ends in errorMessage; a
    // call while a translation runs is ignored. Throws only ObjectDestroyedError, when the
    // view model is destroyed while the request runs.
    QCoro::Task<> translate();
    // The window the running request was made in is gone: its answer, when it comes, is
    // dropped (not recorded, not copied, no window closed), and a new request may start.
    void dropRunningRequest();
    // Asks for the toast that says the translation is on the clipboard.
    void announceTranslationCopied();

    // Set by the window's owner while the window is shown; called after a successful
    // translation. Unset, the view model posts "hideTranslationPopup" instead.
    std::function<void()> onTranslationComplete;

Q_SIGNALS:
    void inputTextChanged(const QString &text);
    void isTranslatingChanged(bool translating);
    void errorMessageChanged(const QString &message);
    void canTranslateChanged(bool can);

private:
    struct Settings;
    Settings readSettings() const;
    void setIsTranslating(bool translating);
    void finishTranslation(const QString &sentText, const QString &translated, const QString &targetLanguage);

    QString m_inputText;
    bool m_isTranslating = false;
    // A request is past its first checks and asking the keychain for its route: it counts as
    // running, so that a second request is ignored like one during the translation.
    bool m_choosingRoute = false;
    // Numbers the requests; a request whose number is no longer this one was dropped.
    quint64 m_request = 0;
    QString m_errorMessage;

    std::unique_ptr<TranslationRoutes> m_translation;
    AccountSession *m_session;
    std::shared_ptr<KeychainService> m_keychainService;
    UserDefaults *m_defaults;
    HistoryService m_historyService;
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::function<void(std::chrono::milliseconds, QObject *, std::function<void()>)> m_scheduleAfter;

    Lifetime m_lifetime;
};

} // namespace quillora
