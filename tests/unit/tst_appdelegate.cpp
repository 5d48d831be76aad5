// The application delegate over fakes: permission checks and the trust poll, the indicator
// following the dictation state, the translation requests, and the sign-in callback URL.
#include "FakeAccountSession.h"
#include "FakeAudioDeviceDiscovery.h"
#include "FakeAudioRecorderFactory.h"
#include "FakeClipboardPaster.h"
#include "FakeMicrophonePermission.h"
#include "FakeModifierKeySource.h"
#include "FakeSystemDefaultInput.h"
#include "MemoryLogSink.h"

#include "app/AppDelegate.h"
#include "app/AuthCallbackURL.h"
#include "app/dialogs/KeyboardAccessPrompt.h"
#include "app/indicator/RecordingIndicatorWindow.h"
#include "app/translation/TranslationWindows.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "services/account/SignInTokens.h"
#include "services/audio/AudioRecordingService.h"
#include "services/keyboard/KeyboardService.h"
#include "viewmodels/RecordingViewModel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

// Records show and hide calls instead of drawing a window, so tests can compare the exact sequence
// the delegate asked for.
class FakeIndicator final : public RecordingIndicatorWindow {
public:
    explicit FakeIndicator(QStringList *calls) : m_calls(calls) {}
    void showIndicator() override { m_calls->append(QStringLiteral("show")); }
    void hideIndicator() override { m_calls->append(QStringLiteral("hide")); }

private:
    // Not owned. It points at Rig::indicatorCalls, which is declared before delegate and so is
    // destroyed after the delegate that owns this window.
    QStringList *m_calls;
};

// Logs the three window requests in order. Each toast entry is "toast " plus the message the
// delegate passed.
class FakeTranslationWindows final : public TranslationWindows {
public:
    QStringList calls;
    void presentTranslationWindow() override { calls << QStringLiteral("present"); }
    void dismissTranslationWindow() override { calls << QStringLiteral("dismiss"); }
    void showTranslationToast(const QString &message) override { calls << QStringLiteral("toast ") + message; }
};

// A delegate over fakes, with a dictation controller whose keys come from a fake key source.
struct Rig {
    // Declared first, so the settings file's directory is destroyed last, after every member that
    // may still write to it.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    FakeModifierKeySource keySource;
    FakeClipboardPaster paster;
    std::unique_ptr<KeyboardService> keyboard;
    FakeAudioDeviceDiscovery discovery;
    FakeSystemDefaultInput defaultInput;
    FakeMicrophonePermission microphone;
    FakeAudioRecorderFactory recorders;
    FakeAccountSession session;
    std::unique_ptr<RecordingViewModel> recording;
    FakeTranslationWindows translation;
    // trusted is what isTrusted answers. trustChecks counts every call to it, which is how the
    // poll tests see that ticks have passed.
    bool trusted = true;
    int trustChecks = 0;
    int keyboardPrompts = 0;
    // The delegate asks this when a callback URL arrives; incomingURLs sets it per row.
    bool signInPending = true;
    QList<QPair<QString, QString>> storedTokens;
    QStringList indicatorCalls;
    // Counts makeIndicator calls, so tests can prove the indicator window is built lazily and only
    // once.
    int indicatorsMade = 0;
    std::unique_ptr<AppDelegate> delegate;

    Rig()
    {
        // The view model and the audio service take raw pointers into the rig, so each dependency
        // is built before what uses it.
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("settings.json")));
        keyboard = std::make_unique<KeyboardService>(&keySource, &paster);
        RecordingViewModel::Dependencies deps;
        deps.audioService = std::make_unique<AudioRecordingService>(
            AudioRecordingService::Backends{&discovery, &defaultInput, &microphone, &recorders, defaults.get(), {}});
        deps.session = &session;
        deps.keyboardService = keyboard.get();
        deps.defaults = defaults.get();
        // deps is moved in, so the view model owns the audio service; session, keyboard and
        // defaults stay owned by the rig.
        recording = std::make_unique<RecordingViewModel>(std::move(deps));

        AppDelegate::Environment environment;
        environment.keyboardService = keyboard.get();
        // Every trust check the delegate makes lands here, from both the launch check and each
        // poll tick.
        environment.isTrusted = [this] {
            ++trustChecks;
            return trusted;
        };
        environment.promptForKeyboardAccess = [this] { ++keyboardPrompts; };
        environment.microphonePermission = &microphone;
        environment.isSignInPending = [this] { return signInPending; };
        environment.storeTokens = [this](const QString &access, const QString &refresh) {
            storedTokens.append({access, refresh});
        };
        // The view model argument is ignored; every indicator made shares the rig's call list.
        environment.makeIndicator = [this](RecordingViewModel &) {
            ++indicatorsMade;
            return std::make_unique<FakeIndicator>(&indicatorCalls);
        };
        environment.translationWindows = &translation;
        // One-millisecond delays make the launch check and each poll tick run within a few
        // event-loop turns, so the qWaitFor limits are never close.
        environment.permissionCheckDelay = 1ms;
        environment.permissionPollInterval = 1ms;
        delegate = std::make_unique<AppDelegate>(std::move(environment));
        // Cleared after the delegate is built, so anything logged during construction is not
        // counted by later comparisons.
        sharedLogSink().clear();
    }
};

// Counts posts of one notification name only while during() runs. The observer hangs off a local
// receiver that is removed afterwards, so other observers are untouched and later posts are not
// counted.
int countPosts(const QString &name, const std::function<void()> &during)
{
    QObject receiver;
    int count = 0;
    NotificationCenter::defaultCenter().addObserver(&receiver, name, [&count](const Notification &) { ++count; });
    during();
    NotificationCenter::defaultCenter().removeObservers(&receiver);
    return count;
}

} // namespace

class tst_AppDelegate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Reaches the shared log sink before the first test, so any setup it does on first use happens
    // outside every test.
    void initTestCase() { sharedLogSink(); }

    void trustAtLaunchStartsKeysWithoutPromptOrPoll()
    {
        Rig rig;
        rig.delegate->setRecordingViewModel(rig.recording.get());
        // The check runs after permissionCheckDelay, so the wait polls up to 10 s for monitoring
        // to begin.
        const int posts = countPosts(AppDelegate::notificationAccessibilityPermissionsChanged(), [&] {
            rig.delegate->applicationDidFinishLaunching();
            QVERIFY(QTest::qWaitFor([&] { return rig.keyboard->isMonitoring(); }, 10000));
        });
        // Trusted at launch: exactly one permissions notification, no prompted trust check on the
        // key source, no keyboard-access prompt and no poll left running.
        QCOMPARE(posts, 1);
        QCOMPARE(rig.keySource.promptedTrustChecks, 0);
        QCOMPARE(rig.keyboardPrompts, 0);
        QVERIFY(!rig.delegate->isPollingPermissions());
    }

    // The desktop's prompt: one window that says what is missing, shown without waiting for
    // it; asked again, it is raised rather than stacked.
    void keyboardAccessPromptIsOneWindowThatDoesNotBlock()
    {
        // Collects the visible message boxes whose text is the prompt's title, so any other
        // top-level window does not count.
        const auto prompts = [] {
            QList<QMessageBox *> boxes;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible() && box->text() == KeyboardAccessPrompt::title())
                    boxes << box;
            }
            return boxes;
        };
        KeyboardAccessPrompt::show();
        KeyboardAccessPrompt::show();
        QCOMPARE(prompts().size(), 1);
        QPointer<QMessageBox> box = prompts().constFirst();
        // Non-modal means the prompt does not block the event loop while it is shown.
        QCOMPARE(box->windowModality(), Qt::NonModal);
        QVERIFY(box->informativeText().contains(QStringLiteral("XInput 2.2")));
        // Closed, it is gone; the next call makes a new one.
        box->close();
        // QPointer turns null once the box is deleted; qWaitFor allows for a deferred deletion
        // after close().
        QVERIFY(QTest::qWaitFor([&] { return box.isNull(); }));
        KeyboardAccessPrompt::show();
        QCOMPARE(prompts().size(), 1);
        QPointer<QMessageBox> again = prompts().constFirst();
        again->close();
        QVERIFY(QTest::qWaitFor([&] { return again.isNull(); }));
    }

    // Why keys cannot be watched (a Wayland session) comes first in the window, above the
    // steps; a later call without a reason shows the steps alone.
    void keyboardAccessPromptSaysWhy()
    {
        // Returns the first visible prompt box, or null when none is shown.
        const auto prompt = []() -> QMessageBox * {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible() && box->text() == KeyboardAccessPrompt::title())
                    return box;
            }
            return nullptr;
        };
        const QString reason = QStringLiteral("This is a Wayland session: keys cannot be seen.");
        KeyboardAccessPrompt::show(reason);
        QPointer<QMessageBox> box = prompt();
        QVERIFY(box);
        // With a reason, the informative text is the reason, a blank line, then the fixed
        // instructions.
        QCOMPARE(box->informativeText(), reason + QStringLiteral("\n\n") + KeyboardAccessPrompt::instructions());
        KeyboardAccessPrompt::show();
        // A second show() reuses the same box and replaces its text, dropping the earlier reason.
        QCOMPARE(prompt(), box.data());
        QCOMPARE(box->informativeText(), KeyboardAccessPrompt::instructions());
        box->close();
        QVERIFY(QTest::qWaitFor([&] { return box.isNull(); }));
    }

    void trustWithoutViewModelStartsNoKeys()
    {
        Rig rig;
        const int posts = countPosts(AppDelegate::notificationAccessibilityPermissionsChanged(),
                                     [&] { rig.delegate->checkPermissions(); });
        QCOMPARE(posts, 1);
        QVERIFY(!rig.keyboard->isMonitoring());
    }

    void trustGrantedWhilePollingEndsThePollOnce()
    {
        Rig rig;
        // Both trust sources are false: the delegate's own isTrusted and the key source's check
        // that can prompt.
        rig.trusted = false;
        rig.keySource.trusted = false;
        rig.delegate->setRecordingViewModel(rig.recording.get());
        rig.delegate->checkPermissions();
        // An untrusted check prompts twice, once through the key source and once through
        // promptForKeyboardAccess, and then starts polling.
        QCOMPARE(rig.keySource.promptedTrustChecks, 1); // the prompt
        QCOMPARE(rig.keyboardPrompts, 1);
        QVERIFY(rig.delegate->isPollingPermissions());
        // Some ticks pass untrusted.
        const int before = rig.trustChecks;
        // Three more isTrusted calls prove the poll keeps ticking while untrusted, and keys stay
        // unwatched meanwhile.
        QVERIFY(QTest::qWaitFor([&] { return rig.trustChecks >= before + 3; }, 10000));
        QVERIFY(!rig.keyboard->isMonitoring());

        rig.trusted = true;
        rig.keySource.trusted = true;
        const int posts = countPosts(AppDelegate::notificationAccessibilityPermissionsChanged(), [&] {
            QVERIFY(QTest::qWaitFor([&] { return !rig.delegate->isPollingPermissions(); }, 10000));
            // Later ticks would post again: give the event loop a few turns.
            QCoreApplication::processEvents();
            QTest::qWait(20);
        });
        // Exactly one post although the poll could tick again, so the poll stops after the first
        // trusted tick and monitoring begins.
        QCOMPARE(posts, 1);
        QVERIFY(rig.keyboard->isMonitoring());
    }

    void restartedPollReplacesTheRunningOne()
    {
        Rig rig;
        rig.trusted = false;
        // Two starts in a row. Only one post follows once trusted, so the second start replaced
        // the first poll rather than running beside it.
        rig.delegate->startPermissionPolling();
        rig.delegate->startPermissionPolling();
        rig.trusted = true;
        const int posts = countPosts(AppDelegate::notificationAccessibilityPermissionsChanged(), [&] {
            QVERIFY(QTest::qWaitFor([&] { return !rig.delegate->isPollingPermissions(); }, 10000));
            QTest::qWait(20);
        });
        QCOMPARE(posts, 1);
    }

    void microphoneStatusLines_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("grants");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("requests");
        using S = MicrophonePermission::Status;
        const QString denied = QStringLiteral("Microphone permission denied — user must enable in System Settings");
        // Only NotDetermined leads to a request. Denied and Restricted log the same line without
        // asking, and Authorized logs nothing.
        QTest::newRow("authorized") << int(S::Authorized) << true << QStringList{} << 0;
        QTest::newRow("denied") << int(S::Denied) << true << QStringList{denied} << 0;
        QTest::newRow("restricted") << int(S::Restricted) << true << QStringList{denied} << 0;
        QTest::newRow("asked, granted") << int(S::NotDetermined) << true
                                        << QStringList{QStringLiteral("Microphone permission granted")} << 1;
        QTest::newRow("asked, refused") << int(S::NotDetermined) << false
                                        << QStringList{QStringLiteral("Microphone permission denied")} << 1;
    }

    void microphoneStatusLines()
    {
        QFETCH(int, status);
        QFETCH(bool, grants);
        QFETCH(QStringList, lines);
        QFETCH(int, requests);
        Rig rig;
        rig.microphone.current = MicrophonePermission::Status(status);
        rig.microphone.grantsRequest = grants;
        rig.delegate->checkPermissions();
        QCOMPARE(rig.microphone.requests, requests);
        QStringList audio;
        // Only the Audio category is kept, so lines logged by other parts of the check do not
        // affect the comparison.
        for (const auto &entry : sharedLogSink().lines()) {
            if (entry.category == QLatin1String("Audio"))
                audio << entry.message;
        }
        QCOMPARE(audio, lines);
    }

    void indicatorFollowsTheState_data()
    {
        QTest::addColumn<QVariantMap>("userInfo");
        QTest::addColumn<QString>("call");
        // Only the exact lower-case words act: recording, processing and error show the indicator,
        // and idle hides it. A capitalised or unknown word, a non-text value or a missing state
        // does nothing.
        QTest::newRow("recording") << QVariantMap{{QStringLiteral("state"), QStringLiteral("recording")}} << "show";
        QTest::newRow("processing") << QVariantMap{{QStringLiteral("state"), QStringLiteral("processing")}} << "show";
        QTest::newRow("error") << QVariantMap{{QStringLiteral("state"), QStringLiteral("error")}} << "show";
        QTest::newRow("idle") << QVariantMap{{QStringLiteral("state"), QStringLiteral("idle")}} << "hide";
        QTest::newRow("capitalised") << QVariantMap{{QStringLiteral("state"), QStringLiteral("Recording")}} << "";
        QTest::newRow("unknown word") << QVariantMap{{QStringLiteral("state"), QStringLiteral("paused")}} << "";
        QTest::newRow("not a text") << QVariantMap{{QStringLiteral("state"), 1}} << "";
        QTest::newRow("no state") << QVariantMap{} << "";
    }

    void indicatorFollowsTheState()
    {
        QFETCH(QVariantMap, userInfo);
        QFETCH(QString, call);
        Rig rig;
        rig.delegate->setRecordingViewModel(rig.recording.get());
        rig.delegate->applicationDidFinishLaunching();
        // Shown once first, so that a hide has a window to act on.
        NotificationCenter::defaultCenter().post(RecordingViewModel::notificationRecordingStateChanged(),
                                                 {{QStringLiteral("state"), QStringLiteral("recording")}});
        // Cleared so that only the reaction to the second post is compared.
        rig.indicatorCalls.clear();
        NotificationCenter::defaultCenter().post(RecordingViewModel::notificationRecordingStateChanged(), userInfo);
        QCOMPARE(rig.indicatorCalls, call.isEmpty() ? QStringList{} : QStringList{call});
        // Across both posts the window was made once, so the second post reused it.
        QCOMPARE(rig.indicatorsMade, 1);
    }

    void indicatorNeedsTheViewModelAndIsMadeOnce()
    {
        Rig rig;
        rig.delegate->applicationDidFinishLaunching();
        const QVariantMap recording{{QStringLiteral("state"), QStringLiteral("recording")}};
        // With no view model set, a recording post makes no window and recordingWindow() stays
        // null.
        NotificationCenter::defaultCenter().post(RecordingViewModel::notificationRecordingStateChanged(), recording);
        QCOMPARE(rig.indicatorsMade, 0);
        QVERIFY(!rig.delegate->recordingWindow());

        rig.delegate->setRecordingViewModel(rig.recording.get());
        // Three show/hide cycles after the view model is set all go to one window, one call per
        // post.
        for (int i = 0; i < 3; ++i) {
            NotificationCenter::defaultCenter().post(RecordingViewModel::notificationRecordingStateChanged(), recording);
            NotificationCenter::defaultCenter().post(RecordingViewModel::notificationRecordingStateChanged(),
                                                     {{QStringLiteral("state"), QStringLiteral("idle")}});
        }
        QCOMPARE(rig.indicatorsMade, 1);
        QCOMPARE(rig.indicatorCalls, (QStringList{"show", "hide", "show", "hide", "show", "hide"}));
    }

    void translationRequests()
    {
        Rig rig;
        // The delegate observes the translation notifications only after launch, so the posts
        // below would otherwise go unheard.
        rig.delegate->applicationDidFinishLaunching();
        NotificationCenter &center = NotificationCenter::defaultCenter();
        // present is called whatever the userInfo holds.
        center.post(RecordingViewModel::notificationShowTranslationPopup(), {{QStringLiteral("targetApp"), "x"}});
        center.post(RecordingViewModel::notificationHideTranslationPopup());
        center.post(RecordingViewModel::notificationShowTranslationNotification(),
                    {{QStringLiteral("message"), QStringLiteral("Sign in to start using Quillora")}});
        // A toast with no message, or with a message that is not text, falls back to "Done".
        center.post(RecordingViewModel::notificationShowTranslationNotification());
        center.post(RecordingViewModel::notificationShowTranslationNotification(), {{QStringLiteral("message"), 7}});
        QCOMPARE(rig.translation.calls, (QStringList{"present", "dismiss", "toast Sign in to start using Quillora",
                                                     "toast Done", "toast Done"}));
    }

    void callbackURLs_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("refresh");
        using K = AuthCallbackURL::Kind;
        // Kinds: Tokens when both are present, MissingTokens for a callback lacking one,
        // NotACallback for any other URL. The accessors stay empty except for Tokens.
        const int tokens = int(K::Tokens), missing = int(K::MissingTokens), other = int(K::NotACallback);
        QTest::newRow("both tokens") << "quillora://auth/callback?access_token=a.b.c&refresh_token=r1" << tokens
                                     << "a.b.c" << "r1";
        // Query values are percent-decoded but a literal '+' stays '+', not a space; %C3%A9
        // decodes as UTF-8.
        QTest::newRow("percent-encoded, plus kept") << "quillora://auth/callback?access_token=a%2Bb+c&refresh_token=%C3%A9"
                                                    << tokens << "a+b+c" << QStringLiteral("é");
        QTest::newRow("empty values count") << "quillora://auth/callback?access_token=&refresh_token=" << tokens << ""
                                            << "";
        // The first occurrence of each key wins whatever the key order is.
        QTest::newRow("repeated: the first of each")
            << "quillora://auth/callback?refresh_token=r1&access_token=a1&access_token=a2&refresh_token=r2" << tokens
            << "a1" << "r1";
        // When the first access_token item has no '=', that item decides and the later valued item
        // is not used, so the tokens count as missing.
        QTest::newRow("first item has no value") << "quillora://auth/callback?access_token&access_token=a2&refresh_token=r"
                                                 << missing << "" << "";
        QTest::newRow("fragment ignored") << "quillora://auth/callback?access_token=a&refresh_token=r#x" << tokens << "a"
                                          << "r";
        QTest::newRow("no refresh token") << "quillora://auth/callback?access_token=a" << missing << "" << "";
        QTest::newRow("no query") << "quillora://auth/callback" << missing << "" << "";
        QTest::newRow("empty query") << "quillora://auth/callback?" << missing << "" << "";
        // Scheme, host and path must match exactly: case matters and a trailing slash makes it no
        // callback.
        QTest::newRow("trailing slash") << "quillora://auth/callback/?access_token=a&refresh_token=r" << other << "" << "";
        QTest::newRow("scheme upper case") << "QUILLORA://auth/callback?access_token=a&refresh_token=r" << other << ""
                                           << "";
        QTest::newRow("host upper case") << "quillora://AUTH/callback?access_token=a&refresh_token=r" << other << "" << "";
        QTest::newRow("path case") << "quillora://auth/Callback?access_token=a&refresh_token=r" << other << "" << "";
        QTest::newRow("other host") << "quillora://evil/callback?access_token=a&refresh_token=r" << other << "" << "";
        QTest::newRow("web URL") << "https://auth/callback?access_token=a&refresh_token=r" << other << "" << "";
        QTest::newRow("no host") << "quillora:/callback?access_token=a&refresh_token=r" << other << "" << "";
        QTest::newRow("not a URL") << "hello" << other << "" << "";
        // User info and a port do not change the host, so the URL still counts as a callback.
        QTest::newRow("port and user info keep the host") << "quillora://me@auth:1/callback?access_token=a&refresh_token=r"
                                                          << tokens << "a" << "r";
        // A raw space keeps the query from being taken apart; the URL is still a callback but
        // reports missing tokens.
        QTest::newRow("cannot be taken apart") << "quillora://auth/callback?access_token=a b&refresh_token=r" << missing
                                               << "" << "";
    }

    void callbackURLs()
    {
        QFETCH(QString, url);
        QFETCH(int, kind);
        QFETCH(QString, access);
        QFETCH(QString, refresh);
        const AuthCallbackURL callback = AuthCallbackURL::parse(url);
        QCOMPARE(int(callback.kind()), kind);
        QCOMPARE(callback.accessToken(), access);
        QCOMPARE(callback.refreshToken(), refresh);
    }

    // A JSON Web Token with `payload` as its middle piece; "-" and "_" in its pieces.
    static QString jwt(const QByteArray &payload, const QString &signature = QStringLiteral("c2ln-_w"))
    {
        // Base64url with no '=' padding, so pieces may hold '-' and '_' but never '+', '/' or '='.
        const auto piece = [](const QByteArray &bytes) {
            return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        // The header is fixed and the signature is appended raw, not encoded, which lets rows
        // inject malformed signatures.
        return piece(R"({"alg":"HS256"})") + QLatin1Char('.') + piece(payload) + QLatin1Char('.') + signature;
    }

    static QString callbackWith(const QString &access, const QString &refresh)
    {
        // Nothing is encoded here; callers pass text that is already percent-encoded where needed.
        return QStringLiteral("quillora://auth/callback?access_token=") + access + QStringLiteral("&refresh_token=")
               + refresh;
    }

    void incomingURLs_data()
    {
        using Tokens = QList<QPair<QString, QString>>;
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<Tokens>("stored");
        QTest::addColumn<QStringList>("warnings");
        // A structurally valid token whose payload is a JSON object, reused by most rows.
        const QString access = jwt(R"({"email":"a@example.com","exp":1700000000})");
        const QString good = callbackWith(access, QStringLiteral("r"));
        const Tokens goodTokens{{access, QStringLiteral("r")}};
        const QString incomplete = QStringLiteral("quillora://auth/callback?access_token=") + access;
        const QString missing = QStringLiteral("⚠️ Auth callback missing tokens");
        const QString ignored = QStringLiteral("⚠️ Auth callback ignored: no sign-in was started from Quillora");
        QTest::newRow("valid while pending") << QStringList{good} << true << goodTokens << QStringList{};
        // After a stored valid callback, an incomplete one only logs the missing-tokens warning.
        QTest::newRow("valid and incomplete") << QStringList{good, incomplete} << true << goodTokens
                                              << QStringList{missing};
        // A URL that is not a callback is dropped with no warning and no tokens.
        QTest::newRow("skipped without a word")
            << QStringList{QStringLiteral("quillora://auth/callback/?access_token=a&refresh_token=r")} << true
            << Tokens{} << QStringList{};
        QTest::newRow("no sign-in pending") << QStringList{good} << false << Tokens{} << QStringList{ignored};
        // Missing tokens are reported before the pending check, so the warning is the missing one
        // even with no sign-in pending.
        QTest::newRow("incomplete, none pending") << QStringList{incomplete} << false << Tokens{}
                                                  << QStringList{missing};

        // Refused while a sign-in waits, which goes on waiting: the real answer after it is taken.
        const auto refused = [&](const char *name, const QString &url) {
            // Each refused URL comes before a good one. Expecting exactly the good pair plus one
            // ignored warning shows the refusal logs like "no sign-in pending" and leaves the
            // sign-in waiting.
            QTest::newRow(name) << QStringList{url, good} << true << goodTokens << QStringList{ignored};
        };
        // jwt("{}", "") gives the header, the payload and both dots. The signature of 's' fills
        // the rest, so a8k is exactly MaxLength characters long.
        const QString a8k = jwt("{}", QString(SignInTokens::MaxLength - jwt("{}", QString()).size(), QLatin1Char('s')));
        QCOMPARE(a8k.size(), SignInTokens::MaxLength);
        const QString r8k(SignInTokens::MaxLength, QLatin1Char('r'));
        // Both tokens at exactly MaxLength are accepted, so the limit is inclusive; one more
        // character is refused below.
        QTest::newRow("both 8 KiB") << QStringList{callbackWith(a8k, r8k)} << true << Tokens{{a8k, r8k}}
                                    << QStringList{};
        QString printable;
        // Every character from 0x20 to 0x7E, 95 in all, is percent-encoded into the URL. The
        // stored refresh token must be the decoded original, including space, '&', '=' and '+'.
        for (char16_t c = 0x20; c <= 0x7e; ++c)
            printable.append(QChar(c));
        QTest::newRow("refresh token of every printable character")
            << QStringList{callbackWith(access, QString::fromLatin1(QUrl::toPercentEncoding(printable)))} << true
            << Tokens{{access, printable}} << QStringList{};
        refused("empty tokens", QStringLiteral("quillora://auth/callback?access_token=&refresh_token="));
        refused("empty refresh token", callbackWith(access, QString()));
        refused("access token over 8 KiB", callbackWith(a8k + QLatin1Char('s'), QStringLiteral("r")));
        refused("refresh token over 8 KiB", callbackWith(access, r8k + QLatin1Char('r')));
        // 20 << 20 is 20,971,520 characters, far over the limit.
        refused("20 MB access token", callbackWith(jwt("{}", QString(20 << 20, QLatin1Char('s'))), QStringLiteral("r")));
        refused("20 MB refresh token", callbackWith(access, QString(20 << 20, QLatin1Char('r'))));
        // Control characters (NUL, CR LF, tab) are refused after decoding, in either token.
        refused("NUL in the access token", callbackWith(access + QStringLiteral("%00"), QStringLiteral("r")));
        refused("NUL in the refresh token", callbackWith(access, QStringLiteral("r%00x")));
        refused("CR LF in the access token", callbackWith(access + QStringLiteral("%0D%0A"), QStringLiteral("r")));
        refused("CR LF in the refresh token", callbackWith(access, QStringLiteral("r%0D%0Ax")));
        refused("tab in the refresh token", callbackWith(access, QStringLiteral("r%09x")));
        // Bytes that are not valid UTF-8 are refused, and so is a refresh token that decodes to a
        // non-ASCII character.
        refused("bad UTF-8 in the refresh token", callbackWith(access, QStringLiteral("r%FF")));
        refused("bad UTF-8 in the access token", callbackWith(access + QStringLiteral("%C3"), QStringLiteral("r")));
        refused("non-ASCII refresh token", callbackWith(access, QStringLiteral("%C3%A9")));
        refused("not a JWT", callbackWith(QStringLiteral("a"), QStringLiteral("r")));
        // section(0, 1) keeps only the first two pieces. A token needs exactly three dot-separated
        // pieces and a non-empty signature.
        refused("two pieces", callbackWith(access.section(QLatin1Char('.'), 0, 1), QStringLiteral("r")));
        refused("four pieces", callbackWith(access + QStringLiteral(".x"), QStringLiteral("r")));
        refused("empty signature", callbackWith(access.section(QLatin1Char('.'), 0, 1) + QLatin1Char('.'),
                                                QStringLiteral("r")));
        refused("padding in a piece", callbackWith(jwt("{}", QStringLiteral("c2ln==")), QStringLiteral("r")));
        // %2B and %2F decode to '+' and '/', which are outside the base64url alphabet, and '='
        // padding is refused as well.
        refused("standard base64 in a piece", callbackWith(jwt("{}", QStringLiteral("c2ln%2B%2F")), QStringLiteral("r")));
        refused("payload not base64", callbackWith(QStringLiteral("eyJ9.!!!.c2ln"), QStringLiteral("r")));
        // The payload must decode to a UTF-8 JSON object; an array, bare text or an invalid byte
        // is refused.
        refused("payload not a JSON object", callbackWith(jwt("[1,2]"), QStringLiteral("r")));
        refused("payload not JSON", callbackWith(jwt("email"), QStringLiteral("r")));
        refused("payload not UTF-8", callbackWith(jwt("{\"email\":\"\xff\"}"), QStringLiteral("r")));
    }

    void incomingURLs()
    {
        using Tokens = QList<QPair<QString, QString>>;
        QFETCH(QStringList, urls);
        QFETCH(bool, pending);
        QFETCH(Tokens, stored);
        QFETCH(QStringList, warnings);
        Rig rig;
        rig.signInPending = pending;
        // All URLs of a row go to one call, so each URL's outcome can affect the next.
        rig.delegate->handleIncomingURLs(urls);
        // The size is compared first so a count mismatch reports plainly before the full
        // comparison of pairs in arrival order.
        QCOMPARE(rig.storedTokens.size(), stored.size());
        QVERIFY(rig.storedTokens == stored);
        // Every log message counts, since the rig cleared the sink after construction.
        QCOMPARE(sharedLogSink().messages(), warnings);
    }

    void quitStopsKeysOnlyWhenStarted()
    {
        Rig rig;
        // With no view model nothing was started, so terminating removes no monitor.
        rig.delegate->applicationWillTerminate(); // no view model: nothing to stop
        QCOMPARE(rig.keySource.monitorsRemoved, 0);
        rig.delegate->setRecordingViewModel(rig.recording.get());
        // Granting access with a view model set starts monitoring; terminating then stops it and
        // removes exactly one monitor.
        rig.delegate->handleAccessibilityGranted();
        QVERIFY(rig.keyboard->isMonitoring());
        rig.delegate->applicationWillTerminate();
        QVERIFY(!rig.keyboard->isMonitoring());
        QCOMPARE(rig.keySource.monitorsRemoved, 1);
    }
};

// QTEST_MAIN builds a QApplication, which the message-box tests need for their top-level widgets.
QTEST_MAIN(tst_AppDelegate)
#include "tst_appdelegate.moc"
