// The installed program end to end, in the private test desktop: the built `quillora` runs
// with every network origin at a server of this test. A signed-out Fn press opens the
// sign-in page; a second `quillora <callback URL>` hands the URL to the running instance and
// ends at once; a callback nobody asked for changes nothing; then a dictation types its text
// into a separate application; SIGTERM ends the program through its quit steps.
#include "DictationFixture.h"
#include "MissingComponent.h"
#include "PasteTarget.h"
#include "XdgOpenStandIn.h"

#include "foundation/UserDefaults.h"
#include "services/account/KeychainService.h"
#include "services/account/SessionManager.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>

#include <csignal>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

class tst_App : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void signInThenDictate();
    void desktopEntryIsValid();

private:
    QProcessEnvironment appEnvironment() const;
    // The program's log lines so far (their message fields).
    QStringList logMessages() const;
    bool waitForLog(const QString &start, int occurrences = 1);
    bool key(const char *action, const char *keysym);
    bool runSecondInstance(const QString &url, qint64 *elapsedMs);

    QTemporaryDir m_dir;
    HttpTestServer *m_server = nullptr;
    QString m_opened;
    QProcess m_windowManager;
    QProcess m_target;
    QByteArray m_targetWindow;
    QProcess m_app;
    Display *m_display = nullptr;
};

void tst_App::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY) and the xcb platform");
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("QUILLORA_PRIVATE_KEYRING"))
        QUILLORA_MISSING_COMPONENT("needs the private PulseAudio and keyring of scripts/test-env.sh and with-keyring.sh");
    for (const char *tool : {"xdotool", "openbox", "xprop", "paplay", "espeak-ng"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QUILLORA_MISSING_COMPONENT(QByteArray(tool) + " is not installed");
    }
    QVERIFY(m_dir.isValid());
    m_display = XOpenDisplay(nullptr);
    QVERIFY(m_display);
    QVERIFY(runProgram(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), m_dir.filePath(QStringLiteral("speech.wav")),
                                                      QStringLiteral("Please type this sentence for me")}));

    m_server = new HttpTestServer(this);
    m_server->setResponse(DictationFixture::TranscriptionPath, DictationFixture::transcriptionAnswer());
    UserDefaults defaults(m_dir.filePath(QStringLiteral("config/quillora/settings.json")));
    DictationFixture::writeSettings(defaults, *m_server);
    // The user's own OpenAI key is stored; the account session is not.
    KeychainService().save(DictationFixture::OpenAIKey);
    m_opened = m_dir.filePath(QStringLiteral("opened.txt"));
    QVERIFY(installXdgOpenStandIn(m_dir.filePath(QStringLiteral("bin")), m_opened));

    // A managed desktop: the paste goes to the window that has the focus.
    QVERIFY(startWindowManager(m_windowManager));
    const std::optional<QByteArray> window = startPasteTarget(m_target, QStringLiteral(PASTE_TARGET_PATH));
    QVERIFY(window);
    m_targetWindow = *window;
}

void tst_App::cleanupTestCase()
{
    if (m_app.state() != QProcess::NotRunning) {
        m_app.kill();
        m_app.waitForFinished();
    }
    for (QProcess *process : {&m_target, &m_windowManager}) {
        process->terminate();
        process->closeWriteChannel();
        if (!process->waitForFinished(3000))
            process->kill();
    }
    if (m_display)
        XCloseDisplay(m_display);
}

QProcessEnvironment tst_App::appEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_dir.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("PATH"),
                       m_dir.filePath(QStringLiteral("bin")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.remove(QStringLiteral("BROWSER"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

QStringList tst_App::logMessages() const
{
    QFile log(m_dir.filePath(QStringLiteral("state/quillora/quillora.log")));
    QStringList messages;
    if (!log.open(QIODevice::ReadOnly))
        return messages;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 7)
            messages << QString::fromUtf8(fields.at(6));
    }
    return messages;
}

bool tst_App::waitForLog(const QString &start, int occurrences)
{
    const bool seen = spinUntil(
        [&] {
            const QStringList messages = logMessages();
            return std::count_if(messages.cbegin(), messages.cend(), [&](const QString &m) { return m.startsWith(start); })
                       >= occurrences
                   || m_app.state() == QProcess::NotRunning;
        },
        60s);
    const QStringList messages = logMessages();
    const bool found = seen && std::count_if(messages.cbegin(), messages.cend(),
                                             [&](const QString &m) { return m.startsWith(start); }) >= occurrences;
    if (!found)
        qWarning().noquote() << "waiting for" << start << "; the log:\n" << messages.join(u'\n');
    return found;
}

bool tst_App::key(const char *action, const char *keysym)
{
    // By keycode, so that xdotool presses exactly this key.
    const KeyCode keycode = XKeysymToKeycode(m_display, XStringToKeysym(keysym));
    return keycode && runProgram(QStringLiteral("xdotool"), {QString::fromLatin1(action), QString::number(keycode)});
}

bool tst_App::runSecondInstance(const QString &url, qint64 *elapsedMs)
{
    QProcess second;
    second.setProcessEnvironment(appEnvironment());
    QElapsedTimer clock;
    clock.start();
    second.start(QStringLiteral(QUILLORA_PATH), {url});
    if (!spinUntil([&] { return second.state() == QProcess::NotRunning; }))
        return false;
    *elapsedMs = clock.elapsed();
    return second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
}

void tst_App::signInThenDictate()
{
    m_app.setProcessEnvironment(appEnvironment());
    m_app.setProcessChannelMode(QProcess::ForwardedChannels);
    m_app.start(QStringLiteral(QUILLORA_PATH), {});
    QVERIFY(m_app.waitForStarted());
    QVERIFY(waitForLog(QStringLiteral("✅ Quillora ready - Hold Fn to record")));

    const QString access = DictationFixture::sessionToken();
    const QString callback = QStringLiteral("quillora://auth/callback?access_token=") + access
                             + QStringLiteral("&refresh_token=refresh-of-the-app-test");
    qint64 elapsed = 0;
    // Nobody started a sign-in: the callback is refused.
    QVERIFY(runSecondInstance(callback, &elapsed));
    QVERIFY(waitForLog(QStringLiteral("⚠️ Auth callback ignored")));
    QVERIFY_THROWS_EXCEPTION(std::exception, KeychainService().retrieve(QLatin1String(SessionManager::accessTokenKey)));

    // Fn while signed out opens the sign-in page.
    QVERIFY(runProgram(QStringLiteral("xdotool"),
                       {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(m_targetWindow)}));
    QVERIFY(key("keydown", "Control_R"));
    QVERIFY(key("keyup", "Control_R"));
    QVERIFY(spinUntil([&] { return QFile::exists(m_opened); }));
    QFile opened(m_opened);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(opened.readAll(), m_server->url(QStringLiteral("/account/signin")).toEncoded()
                                   + "?redirect=/account/app-auth");

    // The browser's answer arrives through a second start, which ends at once.
    QVERIFY(runSecondInstance(callback, &elapsed));
    QVERIFY(waitForLog(QStringLiteral("✅ Auth tokens stored, signed in as dictation@example.com")));
    QCOMPARE(KeychainService().retrieve(QLatin1String(SessionManager::accessTokenKey)), access);

    // Signed in: a dictation types into the focused application.
    QVERIFY(runProgram(QStringLiteral("xdotool"),
                       {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(m_targetWindow)}));
    QVERIFY(key("keydown", "Control_R"));
    QVERIFY(waitForLog(QStringLiteral("🎙️ Recording started (")));
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), m_dir.filePath(QStringLiteral("speech.wav"))});
    QVERIFY(spinUntil([&] { return player.state() == QProcess::NotRunning; }));
    QVERIFY(key("keyup", "Control_R"));
    QVERIFY(waitForLog(QStringLiteral("✅ Text inserted")));
    QCOMPARE(targetTextOf(m_target), DictationFixture::Transcript);

    // SIGTERM runs the quit steps and ends the program normally.
    ::kill(pid_t(m_app.processId()), SIGTERM);
    QVERIFY(spinUntil([&] { return m_app.state() == QProcess::NotRunning; }));
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);
}

void tst_App::desktopEntryIsValid()
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QUILLORA_MISSING_COMPONENT("desktop-file-validate is not installed (desktop-file-utils)");
    const QString prefix = m_dir.filePath(QStringLiteral("prefix"));
    QVERIFY(runProgram(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(QUILLORA_BUILD_DIR),
                                                 QStringLiteral("--prefix"), prefix}));
    const QString entry = prefix + QStringLiteral("/share/applications/com.kestrelmoor.Quillora.desktop");
    QProcess validate;
    validate.start(validator, {entry});
    QVERIFY(spinUntil([&] { return validate.state() == QProcess::NotRunning; }));
    QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("Exec=" + prefix.toUtf8() + "/bin/quillora %u\n"));
    QVERIFY(text.contains("MimeType=x-scheme-handler/quillora;\n"));
    QVERIFY(text.contains("DBusActivatable=true\n"));
    QFile service(prefix + QStringLiteral("/share/dbus-1/services/com.kestrelmoor.Quillora.service"));
    QVERIFY(service.open(QIODevice::ReadOnly));
    QCOMPARE(service.readAll(), "[D-BUS Service]\nName=com.kestrelmoor.Quillora\nExec=" + prefix.toUtf8() + "/bin/quillora\n");
    QVERIFY(QFile::exists(prefix + QStringLiteral("/bin/quillora")));
}

QTEST_MAIN(tst_App)
#include "tst_app.moc"
