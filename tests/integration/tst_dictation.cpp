// Dictation end to end: the controller runs in a process of its own (dictation_host) over the
// desktop's real services. This test presses the mapped Fn key on the X server with xdotool,
// speaks into the private PulseAudio microphone, answers as the OpenAI service from
// 127.0.0.1, and reads what arrived in a separate application, the clipboard, the history
// and the URL the desktop was asked to open.
#include "ClipboardFixture.h"
#include "DictationFixture.h"
#include "DictationHost.h"
#include "HttpTestServer.h"
#include "MissingComponent.h"
#include "PasteTarget.h"
#include "WhisperTestModel.h"
#include "XdgOpenStandIn.h"

#include "foundation/UserDefaults.h"
#include "services/history/HistoryService.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

// Local copies of the fixture's texts and request paths. The checks below compare the target
// window and the history with the two texts, and look up the server's requests by the two paths.
const QString Transcript = DictationFixture::Transcript;
const QString Translation = DictationFixture::Translation;
const QByteArray TranscriptionPath = DictationFixture::TranscriptionPath;
const QByteArray ChatPath = DictationFixture::ChatPath;

// Callers take an empty result as the program having failed, and otherwise read the bytes it
// printed.
std::optional<QByteArray> run(const QString &program, const QStringList &arguments)
{
    return runProgram(program, arguments);
}

// The bytes of the multipart part named `name`, as sent.
std::optional<QByteArray> multipartPart(const HttpTestServer::Request &request, const QByteArray &name)
{
    // Takes the boundary from the Content-Type header: for `multipart/form-data; boundary=abc`,
    // `at + 9` skips the nine characters of "boundary=" and leaves "abc", and a quoted `"abc"` is
    // cut down to the text between its quotes.
    const QByteArray type = request.header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (at < 0)
        return std::nullopt;
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    // Each part starts with "--" and the boundary, for example "--abc". The closing "--abc--" is
    // found too, but with no blank line after it the search ends with nothing.
    const QByteArray delimiter = "--" + boundary;
    qsizetype from = 0;
    // Walks the parts in order. A part's headers run from its delimiter to the first blank line,
    // and its bytes from just after that blank line to the CRLF before the next delimiter, so the
    // returned bytes hold neither.
    while ((from = request.body.indexOf(delimiter, from)) >= 0) {
        const qsizetype headersEnd = request.body.indexOf("\r\n\r\n", from);
        if (headersEnd < 0)
            return std::nullopt;
        const QByteArray headers = request.body.mid(from, headersEnd - from);
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, headersEnd);
        if (next < 0)
            return std::nullopt;
        // Matches on the Content-Disposition's `name="…"`, for example `name="file"` for the
        // uploaded recording.
        if (headers.contains("name=\"" + name + "\""))
            return request.body.mid(headersEnd + 4, next - headersEnd - 4);
        // Skips only the CRLF, so the next search starts on the following delimiter itself.
        from = next + 2;
    }
    return std::nullopt;
}

// Asks ffprobe for the container's duration with section wrappers and key names hidden, so the
// output is a bare number such as "2.345000\n", read as 2.345. No output, or output that is not a
// number, gives an empty result.
std::optional<double> mediaDuration(const QString &path)
{
    const std::optional<QByteArray> out =
        run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=duration"), QStringLiteral("-of"),
                                        QStringLiteral("default=nw=1:nk=1"), path});
    bool ok = false;
    const double seconds = out ? out->trimmed().toDouble(&ok) : 0;
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

} // namespace

class tst_Dictation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void dictates_data();
    void dictates();
    void cancelDuringProcessingLeavesNoTrace();
    void dictatesWithTheOnDeviceEngine();

private:
    // A fresh configuration for the next host: its own settings, data and recordings.
    QString settingsPath() const { return m_hostDir->filePath(QStringLiteral("config/quillora/settings.json")); }
    QProcessEnvironment hostEnvironment() const;
    bool startHost(const QStringList &arguments = {});
    bool focusTarget();
    QString targetText();
    QStringList dumpClipboard();
    bool xdotool(const QStringList &arguments);
    bool speak();
    // Holds the Fn key, speaks, runs `during` while the take records, releases.
    bool holdAndSpeak(const std::function<bool()> &during = {});
    QList<HistoryItem> history() const;
    void verifyRecordingUpload();

    QTemporaryDir m_dir;
    // Replaced in init(), so no settings, history or recordings carry over from one case to the
    // next.
    std::unique_ptr<QTemporaryDir> m_hostDir;
    // Owned by the test object through its parent, and reset before each case.
    HttpTestServer *m_server = nullptr;
    QString m_xdotool;
    QString m_speech;
    double m_speechSeconds = 0;
    QString m_searchRecord;
    QProcess m_windowManager;
    QProcess m_target;
    QByteArray m_targetWindow;
    QProcess m_clipboardOwner;
    std::unique_ptr<DictationHost> m_host;
    // Keys pressed by xdotool() and not yet released. cleanup() lets them go even when a case
    // stopped midway, so that no key stays down into the next case.
    QStringList m_keysDown;
    // Used only to turn key names into this X server's keycodes.
    Display *m_display = nullptr;
};

void tst_Dictation::initTestCase()
{
    // Keys are pressed on the X server and their keycodes looked up through Xlib, so the test
    // needs X under the xcb platform.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY) and the xcb platform");
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QUILLORA_MISSING_COMPONENT("PULSE_SERVER is not set: no private PulseAudio (run inside scripts/test-env.sh)");
    if (qEnvironmentVariableIsEmpty("QUILLORA_PRIVATE_KEYRING"))
        QUILLORA_MISSING_COMPONENT("needs the private keyring of scripts/with-keyring.sh");
    for (const char *tool : {"xdotool", "openbox", "xprop", "pactl", "paplay", "espeak-ng", "ffprobe"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QUILLORA_MISSING_COMPONENT(QByteArray(tool) + " is not installed");
    }
    m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    // The connection is kept open for the keycode lookups and closed in cleanupTestCase.
    m_display = XOpenDisplay(nullptr);
    QVERIFY(m_display);
    QVERIFY(m_dir.isValid());

    // The speech is made once. Its length is the yardstick for the uploaded recording, so it must
    // last more than a second.
    m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
    QVERIFY(run(QStringLiteral("espeak-ng"),
                {QStringLiteral("-w"), m_speech, QStringLiteral("Please type this sentence into the window for me")}));
    const std::optional<double> spoken = mediaDuration(m_speech);
    QVERIFY(spoken && *spoken > 1.0);
    m_speechSeconds = *spoken;
    // speak() plays into probe_sink; the takes are expected to hear it through probe_mic, made the
    // default input here.
    QVERIFY(run(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("probe_mic")}));

    // The user's key and session, in the keyring the host reads them from.
    DictationFixture::storeSignedInUser();

    m_server = new HttpTestServer(this);
    m_searchRecord = m_dir.filePath(QStringLiteral("opened.txt"));
    QVERIFY(installXdgOpenStandIn(m_dir.filePath(QStringLiteral("bin")), m_searchRecord));

    // A managed desktop: the paste goes to the window that has the focus.
    QVERIFY(startWindowManager(m_windowManager));
    // The id of the window the dictated text is pasted into; focusTarget() compares the focused
    // window with it byte for byte.
    const std::optional<QByteArray> window = startPasteTarget(m_target, QStringLiteral(PASTE_TARGET_PATH));
    QVERIFY(window);
    m_targetWindow = *window;
}

void tst_Dictation::cleanupTestCase()
{
    if (m_display)
        XCloseDisplay(m_display);
    // The clipboard owner and the host are already ended by cleanup() after each case.
    endProcesses({&m_target, &m_windowManager});
}

void tst_Dictation::init()
{
    // A new temporary directory per case; the previous one is removed when the pointer lets it go.
    m_hostDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_hostDir->isValid());
    m_server->reset();
    // Removed so that a case that searches nothing can check that the file does not exist.
    QFile::remove(m_searchRecord);
    // The target window's text is emptied so targetText() shows only this case's paste.
    QCOMPARE(askHelper(m_target, "clear"), QByteArray("cleared"));

    // Another application owns the clipboard, with several types, one of them binary.
    m_clipboardOwner.start(QStringLiteral(CLIPBOARD_OWNER_PATH), {});
    QCOMPARE(readReply(m_clipboardOwner), QByteArray("owned"));

    // The settings file the host will find under its XDG_CONFIG_HOME, written before any host
    // starts. Cases may change it again before startHost().
    UserDefaults defaults(settingsPath());
    DictationFixture::writeSettings(defaults, *m_server);
    // Default answers, which a case may replace, as the cancel and on-device cases do.
    m_server->setResponse(TranscriptionPath, DictationFixture::transcriptionAnswer());
    m_server->setResponse(ChatPath, DictationFixture::translationAnswer());
}

void tst_Dictation::cleanup()
{
    // The case's helpers end whatever the checks below find: the next case starts them anew.
    const auto endHelpers = qScopeGuard([this] {
        m_host.reset();
        m_clipboardOwner.closeWriteChannel();
        if (!m_clipboardOwner.waitForFinished(3000)) {
            m_clipboardOwner.kill();
            m_clipboardOwner.waitForFinished();
        }
    });
    // Runs before the host is stopped, so no key stays held on the X server by a case that failed
    // mid-press.
    for (const QString &key : std::as_const(m_keysDown))
        xdotool({QStringLiteral("keyup"), key});
    m_keysDown.clear();
    if (m_host) {
        m_host->stop();
        // The host's log is shown on any failure, or when the host did not end cleanly, before the
        // check fails the case.
        if (QTest::currentTestFailed() || !m_host->endedCleanly()) {
            // What the host logged, to tell where it stopped.
            QFile log(m_hostDir->filePath(QStringLiteral("state/quillora/quillora.log")));
            if (log.open(QIODevice::ReadOnly))
                qWarning().noquote() << "the host's log:\n" << QString::fromUtf8(log.readAll().right(6000));
        }
        QVERIFY2(m_host->endedCleanly(), "the host did not end cleanly");
    }
    // Nothing of a take is left behind: accepted recordings are deleted once processed.
    const QDir recordings(m_hostDir->filePath(QStringLiteral("run/quillora/recordings")));
    // Any file left in the runtime recordings directory fails the case, including files from a
    // cancelled or failed take.
    QCOMPARE(recordings.entryList(QDir::Files), QStringList());
}

QProcessEnvironment tst_Dictation::hostEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All of the host's XDG directories lie under the per-case directory, so settingsPath() and
    // history() read the same files the host writes.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_hostDir->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_hostDir->filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_hostDir->filePath(QStringLiteral("state")));
    // XDG_RUNTIME_DIR must be accessible to its owner only, hence mode 0700.
    QDir().mkpath(m_hostDir->filePath(QStringLiteral("run")));
    QFile::setPermissions(m_hostDir->filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_hostDir->filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("PATH"),
                       m_dir.filePath(QStringLiteral("bin")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.remove(QStringLiteral("BROWSER"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // OpenMP worker threads sleep rather than spin while they wait.
    environment.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
    return environment;
}

// Any previous host is replaced. Start-up counts as done only once the host reports "ready",
// within two minutes.
bool tst_Dictation::startHost(const QStringList &arguments)
{
    m_host = std::make_unique<DictationHost>();
    return m_host->start(QStringLiteral(DICTATION_HOST_PATH), hostEnvironment(), arguments) && m_host->waitFor("ready", 120s);
}

// Wraps xdotool for key actions by sending keycodes, and keeps m_keysDown in step with what was
// pressed or released.
bool tst_Dictation::xdotool(const QStringList &arguments)
{
    const QString action = arguments.value(0);
    QStringList sent = arguments;
    if (action == QLatin1String("keydown") || action == QLatin1String("keyup") || action == QLatin1String("key")) {
        // By keycode: given a modifier's keysym, xdotool also presses the first key of that
        // modifier (Control_L for Control_R), which would make Fn a Fn+Control chord.
        const KeyCode keycode = XKeysymToKeycode(m_display, XStringToKeysym(arguments.value(1).toLatin1().constData()));
        // XKeysymToKeycode gives 0 when no key on this keyboard produces the keysym, and an
        // unknown name gives no keysym at all.
        if (keycode == 0) {
            qWarning() << "no key for" << arguments.value(1);
            return false;
        }
        sent[1] = QString::number(keycode);
    }
    if (!run(m_xdotool, sent))
        return false;
    // The bookkeeping follows only a command that succeeded.
    if (action == QLatin1String("keydown"))
        m_keysDown.append(arguments.value(1));
    else if (action == QLatin1String("keyup"))
        m_keysDown.removeAll(arguments.value(1));
    return true;
}

bool tst_Dictation::focusTarget()
{
    const QString window = QString::fromLatin1(m_targetWindow);
    // windowactivate --sync waits for the window manager to activate the window. The focus is then
    // read back, and must be exactly the id the target reported.
    return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window})
           && run(m_xdotool, {QStringLiteral("getwindowfocus")}).value_or(QByteArray()).trimmed() == m_targetWindow;
}

QString tst_Dictation::targetText()
{
    return test::targetTextOf(m_target);
}

QStringList tst_Dictation::dumpClipboard()
{
    return test::clipboardDump(QStringLiteral(CLIPBOARD_OWNER_PATH));
}

bool tst_Dictation::speak()
{
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=probe_sink"), m_speech});
    // Succeeds only when paplay ran to its end and exited with 0.
    return spinUntil([&] { return player.state() == QProcess::NotRunning; }) && player.exitCode() == 0;
}

// Control_R is the key mapped as Fn. The speech is played only after the host reports both the
// recording state and "capturing", so no part of it falls before the take starts. On any failure
// the key may stay down, and cleanup() releases it.
bool tst_Dictation::holdAndSpeak(const std::function<bool()> &during)
{
    if (!xdotool({QStringLiteral("keydown"), QStringLiteral("Control_R")}) || !m_host->waitFor("state recording")
        || !m_host->waitFor("capturing") || !speak())
        return false;
    if (during && !during())
        return false;
    // Letting Fn go must move the host into processing.
    return xdotool({QStringLiteral("keyup"), QStringLiteral("Control_R")}) && m_host->waitFor("state processing");
}

// Reads a new HistoryService over the same settings file, not one the host shares.
QList<HistoryItem> tst_Dictation::history() const
{
    // Read from the file, as another process finds it.
    UserDefaults defaults(settingsPath());
    return HistoryService(defaults).loadHistory();
}

void tst_Dictation::verifyRecordingUpload()
{
    // Exactly one upload per case, carrying the user's OpenAI key as a bearer token.
    const QList<HttpTestServer::Request> uploads = m_server->requests(TranscriptionPath);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads.first().header("Authorization"), "Bearer " + DictationFixture::OpenAIKey.toUtf8());
    const std::optional<QByteArray> audio = multipartPart(uploads.first(), "file");
    QVERIFY2(audio, "no file part in the upload");
    // An MP4 audio file with AAC in it, about as long as what was said.
    const QString copy = m_dir.filePath(QStringLiteral("uploaded.m4a"));
    QFile file(copy);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(*audio);
    file.close();
    const std::optional<QByteArray> codec =
        run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                        QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                        QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                        QStringLiteral("default=nw=1:nk=1"), copy});
    QCOMPARE(codec.value_or(QByteArray()).trimmed(), QByteArray("aac"));
    const std::optional<double> seconds = mediaDuration(copy);
    QVERIFY(seconds);
    // The take began before the speech and ended after it; a busy machine stretches both.
    QVERIFY2(*seconds >= m_speechSeconds - 0.1 && *seconds <= m_speechSeconds + 5.0,
             qPrintable(QStringLiteral("recorded %1 s of %2 s spoken").arg(*seconds).arg(m_speechSeconds)));
}

void tst_Dictation::dictates_data()
{
    // `mode` is "held", "hands-free", or the name of a second key pressed while Fn is held.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("translationOn");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("translationRequests");
    QTest::addColumn<bool>("searched");

    QTest::newRow("held key") << QStringLiteral("held") << false << Transcript << 0 << false;
    QTest::newRow("hands-free") << QStringLiteral("hands-free") << false << Transcript << 0 << false;
    QTest::newRow("translated") << QStringLiteral("held") << true << Translation << 1 << false;
    // Translation is on, yet with Super pressed no chat request is made and the plain transcript
    // is typed.
    QTest::newRow("transcribe only") << QStringLiteral("Super_L") << true << Transcript << 0 << false;
    // With Shift pressed nothing is typed; a search URL is opened instead.
    QTest::newRow("web search") << QStringLiteral("Shift_L") << true << QString() << 0 << true;
}

void tst_Dictation::dictates()
{
    QFETCH(QString, mode);
    QFETCH(bool, translationOn);
    QFETCH(QString, typed);
    QFETCH(int, translationRequests);
    QFETCH(bool, searched);

    // Written before startHost(), so the host reads these values when it starts.
    if (translationOn) {
        UserDefaults defaults(settingsPath());
        defaults.setValue(QStringLiteral("enableTranslation"), true);
        defaults.setValue(QStringLiteral("targetLanguage"), QStringLiteral("French"));
    }
    QVERIFY(startHost());
    QVERIFY(focusTarget());

    // Alt_L goes down before Control_R, and the take must already be recording before either key
    // is released. A single Fn tap then ends it.
    if (mode == QLatin1String("hands-free")) {
        // Fn pressed with Option: the take goes on after both keys are let go, and the next
        // Fn press ends it.
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("Alt_L")}));
        QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("Control_R")}));
        QVERIFY(m_host->waitFor("state recording"));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("Control_R")}));
        QVERIFY(xdotool({QStringLiteral("keyup"), QStringLiteral("Alt_L")}));
        QVERIFY(m_host->waitFor("capturing"));
        QVERIFY(speak());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Control_R")}));
        QVERIFY(m_host->waitFor("state processing"));
    } else if (mode == QLatin1String("held")) {
        QVERIFY(holdAndSpeak());
    } else {
        // A second key while the take records: Command (Super) for transcribe-only, Shift
        // for a web search.
        QVERIFY(holdAndSpeak([&] { return xdotool({QStringLiteral("key"), mode}); }));
    }
    // Every check below waits for the host to be idle again, so the paste, the history and any
    // opened URL are complete.
    QVERIFY(m_host->waitFor("state idle"));

    verifyRecordingUpload();
    QCOMPARE(m_server->requests(ChatPath).size(), translationRequests);
    QCOMPARE(targetText(), typed);

    // The user's clipboard is what it was.
    const QStringList clipboard = dumpClipboard();
    // Each type the owner offered, binary ones included, must still be in the clipboard with the
    // same bytes, compared as hex.
    for (const auto &[type, data] : clipboardFixture())
        QVERIFY2(clipboard.contains(QStringLiteral("data %1 %2").arg(type, QString::fromLatin1(data.toHex()))),
                 qPrintable(clipboard.join(u'\n')));

    const QList<HistoryItem> items = history();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().originalText, Transcript);
    QCOMPARE(items.first().wasTranslated, translationRequests > 0);
    // Only a translated take stores a translated text.
    QCOMPARE(items.first().translatedText, translationRequests > 0 ? std::optional<QString>(Translation) : std::nullopt);

    if (searched) {
        QVERIFY(spinUntil([&] { return QFile::exists(m_searchRecord); }));
        QFile opened(m_searchRecord);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(opened.readAll(), m_server->url(QStringLiteral("/search")).toEncoded()
                                       + "?q=Hello%20from%20the%20test%20server");
    } else {
        QVERIFY(!QFile::exists(m_searchRecord));
    }
}

void tst_Dictation::cancelDuringProcessingLeavesNoTrace()
{
    HttpTestServer::Response held;
    // The server keeps the transcription request open without answering until answerHanging() is
    // called.
    held.hang = true;
    m_server->setResponse(TranscriptionPath, held);
    QVERIFY(startHost());
    QVERIFY(focusTarget());

    QVERIFY(holdAndSpeak());
    // Cancelling only counts once the upload is in flight, so the test waits for the request to
    // arrive.
    QVERIFY(m_server->waitForRequests(1, 60s));
    // Fn again while the recording is processed: cancelled.
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Control_R")}));
    QVERIFY(m_host->waitFor("state idle"));

    // The answer comes after all, once the run has been cancelled.
    const QString late = QStringLiteral("This late answer must never be typed");
    // Exactly one request was waiting, and it is the one answered.
    QCOMPARE(m_server->answerHanging(HttpTestServer::Response::json(
                 200, QJsonDocument(QJsonObject{{QStringLiteral("text"), late}}).toJson())),
             1);
    // The host has the answer once it logs it (to its file when the machine has no journal).
    if (!QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"))) {
        QVERIFY(spinUntil([&] {
            QFile log(m_hostDir->filePath(QStringLiteral("state/quillora/quillora.log")));
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("Transcription succeeded");
        }));
    }
    // One more dictation to its end: whatever the late answer would have typed or recorded
    // is there by then.
    m_server->setResponse(TranscriptionPath, DictationFixture::transcriptionAnswer());
    QVERIFY(holdAndSpeak());
    QVERIFY(m_host->waitFor("state idle"));

    // Only the second take's text was typed and recorded; the late answer left neither a paste nor
    // a history entry.
    QCOMPARE(targetText(), DictationFixture::Transcript);
    const QList<HistoryItem> items = history();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().originalText, DictationFixture::Transcript);
}

void tst_Dictation::dictatesWithTheOnDeviceEngine()
{
    // A generated model that decodes any audio to one known token.
    const WhisperTestModel::Dimensions dimensions = WhisperTestModel::smallDimensions();
    const QByteArray model = WhisperTestModel::build(dimensions);
    const QString fileName = QStringLiteral("ggml-dictation-test.bin");
    // The model is served by the test server under /models/. The host is given its name, file
    // name, size and SHA-1 in hex to download and check it.
    m_server->setResponse("/models/" + fileName.toUtf8(), HttpTestServer::Response::text(200, model,
                                                                                       "application/octet-stream"));
    // Set before the host starts, so it reads the engine choice at start-up.
    UserDefaults(settingsPath()).setValue(QStringLiteral("transcriptionEngine"), QStringLiteral("onDevice"));
    const QByteArray sha1 = QCryptographicHash::hash(model, QCryptographicHash::Sha1).toHex();
    QVERIFY(startHost({QStringLiteral("--model"), QStringLiteral("dictation-test"), fileName,
                       QString::number(model.size()), QString::fromLatin1(sha1)}));
    QVERIFY(focusTarget());

    QVERIFY(holdAndSpeak());
    QVERIFY(m_host->waitFor("state idle"));

    const QString expected = WhisperTestModel::scriptedText(dimensions).trimmed();
    QCOMPARE(targetText(), expected);
    // No transcription request reached the server, so the text came from the local model.
    QCOMPARE(m_server->requests(TranscriptionPath).size(), 0);
    const QList<HistoryItem> items = history();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().originalText, expected);
}

// QTEST_MAIN provides the GUI application whose platform name initTestCase checks.
QTEST_MAIN(tst_Dictation)
#include "tst_dictation.moc"
