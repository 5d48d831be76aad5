// The text-translation window on a real X server under a window manager, opened the way the
// application delegate opens it while another application (a separate process) has the focus:
// the window gets the X input focus, text typed with xdotool goes into it, Return translates
// through the OpenAI service that this test plays from 127.0.0.1, a separate process reads the
// translation from the clipboard, the history has it, the toast comes and goes, and the focus
// is back on the other application.
#include "DictationFixture.h"
#include "HttpTestServer.h"
#include "MissingComponent.h"
#include "PasteTarget.h"

#include "app/AppDelegate.h"
#include "app/translation/TranslationPopupView.h"
#include "app/translation/TranslationTextEditor.h"
#include "app/translation/TranslationToast.h"
#include "app/translation/TranslationWindowManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "platform/FrontmostApplication.h"
#include "platform/WindowActivation.h"
#include "services/history/HistoryService.h"
#include "viewmodels/RecordingViewModel.h"
#include "viewmodels/TranslationViewModel.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

using namespace quillora;
using namespace quillora::test;
using namespace std::chrono_literals;

namespace {

std::optional<QByteArray> run(const QString &program, const QStringList &arguments)
{
    return runProgram(program, arguments);
}

QByteArray xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments).value_or(QByteArray("<failed>")).trimmed();
}

QByteArray focusedWindow()
{
    return xdotool({QStringLiteral("getwindowfocus")});
}

// Saves what is on screen where `widget` is, when pictures are asked for.
void picture(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUILLORA_PICTURES");
    if (folder.isEmpty())
        return;
    const QRect frame = widget->frameGeometry();
    QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(QDir(folder).filePath(name));
}

} // namespace

class TestTranslationWindowReal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void translatesToTheClipboardAndGivesTheFocusBack();
    void escapeClosesAndGivesTheFocusBack();
    void chordWhileAnotherApplicationIsInFrontClosesIt();
    void counterShowsItsWholeText_data();
    void counterShowsItsWholeText();

private:
    bool focusTarget();
    bool openedWithFocus();
    void requestWindow();

    QProcess m_windowManager;
    QProcess m_target;
    QByteArray m_targetWindow;
    HttpTestServer *m_server = nullptr;
    std::unique_ptr<TranslationWindowManager> m_windows;
    std::unique_ptr<AppDelegate> m_delegate;
};

void TestTranslationWindowReal::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY) and the xcb platform");
    if (qEnvironmentVariableIsEmpty("QUILLORA_PRIVATE_KEYRING"))
        QUILLORA_MISSING_COMPONENT("needs the private keyring of scripts/with-keyring.sh");
    for (const char *tool : {"xdotool", "openbox", "xprop", "setxkbmap"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QUILLORA_MISSING_COMPONENT(QByteArray(tool) + " is not installed");
    }
    QVERIFY(run(QStringLiteral("setxkbmap"), {QStringLiteral("us")}));

    QVERIFY(startWindowManager(m_windowManager));
    const std::optional<QByteArray> window = startPasteTarget(m_target, QStringLiteral(PASTE_TARGET_PATH));
    QVERIFY(window);
    m_targetWindow = *window;

    // The user's own OpenAI key; the service at this test's server.
    DictationFixture::storeSignedInUser();
    m_server = new HttpTestServer(this);
    UserDefaults &defaults = UserDefaults::standard();
    DictationFixture::writeSettings(defaults, *m_server);
    defaults.setValue(QStringLiteral("targetLanguage"), QStringLiteral("French"));

    // What the app entry builds; no permission check runs during the test.
    m_windows = std::make_unique<TranslationWindowManager>(TranslationWindowManager::Dependencies::system());
    AppDelegate::Environment environment;
    environment.translationWindows = m_windows.get();
    environment.permissionCheckDelay = 24h;
    m_delegate = std::make_unique<AppDelegate>(std::move(environment));
    m_delegate->applicationDidFinishLaunching();
}

void TestTranslationWindowReal::cleanupTestCase()
{
    m_delegate.reset();
    m_windows.reset();
    endProcesses({&m_target, &m_windowManager});
}

void TestTranslationWindowReal::init()
{
    m_server->reset();
    m_server->setResponse(DictationFixture::ChatPath, DictationFixture::translationAnswer());
    QCOMPARE(askHelper(m_target, "clear"), QByteArray("cleared"));
    QVERIFY(focusTarget());
    // The user has just typed there: a window manager that guards the focus compares
    // activation requests against that time.
    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("typed before")}));
    QTRY_COMPARE(targetTextOf(m_target), QStringLiteral("typed before"));
}

void TestTranslationWindowReal::cleanup()
{
    m_windows->dismissTranslationWindow();
    if (TranslationViewModel *viewModel = m_windows->translationViewModel())
        viewModel->setInputText(QString());
}

bool TestTranslationWindowReal::focusTarget()
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                           QString::fromLatin1(m_targetWindow)})
           && spinUntil([&] { return focusedWindow() == m_targetWindow; }, 10s);
}

// As the dictation controller asks on the global chord.
void TestTranslationWindowReal::requestWindow()
{
    NotificationCenter::defaultCenter().post(RecordingViewModel::notificationShowTranslationPopup(),
                                             {{QStringLiteral("targetApp"), QStringLiteral("paste_target")}});
}

bool TestTranslationWindowReal::openedWithFocus()
{
    requestWindow();
    TranslationPopupView *window = m_windows->translationWindow();
    if (!window || !window->isVisible())
        return false;
    const QByteArray id = QByteArray::number(window->winId());
    // The X input focus, as another client sees it, and Qt's own idea of it.
    if (spinUntil([&] { return focusedWindow() == id && window->editor()->hasFocus(); }, 10s))
        return true;
    qWarning() << "the X focus is on" << focusedWindow() << "not on" << id << "; Qt's focus:" << QApplication::focusWidget()
               << "active:" << window->isActiveWindow();
    return false;
}

void TestTranslationWindowReal::translatesToTheClipboardAndGivesTheFocusBack()
{
    QVERIFY(openedWithFocus());
    TranslationPopupView *window = m_windows->translationWindow();
    // Centred on the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(window->geometry().center(), area.center());

    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("Guten Morgen")}));
    QVERIFY(spinUntil([&] { return m_windows->translationViewModel()->inputText() == QLatin1String("Guten Morgen"); }));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("translationCounter"))->text(), QStringLiteral("12 chars · 2 words"));
    picture(window, QStringLiteral("translation-window.png"));

    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(m_server->waitForRequests(1, 30s));
    const QByteArray request = m_server->requests(DictationFixture::ChatPath).value(0).body;
    QVERIFY2(request.contains("Guten Morgen") && request.contains("French"), request.constData());

    // The window closes, the focus goes back to the other application, the toast appears.
    QVERIFY(spinUntil([&] { return !window->isVisible(); }));
    QVERIFY(spinUntil([&] { return focusedWindow() == m_targetWindow; }, 10s));
    QVERIFY(spinUntil([&] { return m_windows->notificationWindow() != nullptr; }, 10s));
    TranslationToast *toast = m_windows->notificationWindow();
    QVERIFY(QTest::qWaitForWindowExposed(toast));
    QCOMPARE(toast->message(), QStringLiteral("Translation copied to clipboard"));
    QCOMPARE(toast->geometry(), QRect(QPoint(area.x() + (area.width() - 320) / 2, area.y() + area.height() - 80 - 60),
                                     QSize(320, 60)));
    // The toast never takes the focus.
    QCOMPARE(focusedWindow(), m_targetWindow);
    picture(toast, QStringLiteral("translation-toast.png"));

    // Another process reads the translation from the clipboard.
    const QStringList clipboard = clipboardDump(QStringLiteral(CLIPBOARD_OWNER_PATH));
    QVERIFY2(clipboard.contains(QStringLiteral("data text/plain ")
                                + QString::fromLatin1(DictationFixture::Translation.toUtf8().toHex())),
             qPrintable(clipboard.join(u'\n')));
    const QList<HistoryItem> history = HistoryService(UserDefaults::standard()).loadHistory();
    QVERIFY(!history.isEmpty());
    QCOMPARE(history.first().originalText, QStringLiteral("Guten Morgen"));
    QCOMPARE(history.first().translatedText, std::optional<QString>(DictationFixture::Translation));
    QCOMPARE(history.first().targetLanguage, std::optional<QString>(QStringLiteral("French")));

    // The toast goes by itself.
    QVERIFY(spinUntil([&] { return m_windows->notificationWindow() == nullptr; }, 20s));
    QCOMPARE(m_windows->translationViewModel()->inputText(), QString());

    // And the user pastes it where they were typing.
    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+v")}));
    QTRY_COMPARE(targetTextOf(m_target), QStringLiteral("typed before") + DictationFixture::Translation);
}

void TestTranslationWindowReal::escapeClosesAndGivesTheFocusBack()
{
    QVERIFY(openedWithFocus());
    TranslationPopupView *window = m_windows->translationWindow();
    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("kept")}));
    QVERIFY(spinUntil([&] { return m_windows->translationViewModel()->inputText() == QLatin1String("kept"); }));

    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}));
    QVERIFY(spinUntil([&] { return !window->isVisible(); }));
    QVERIFY(!m_windows->translationWindow());
    QVERIFY(spinUntil([&] { return focusedWindow() == m_targetWindow; }, 10s));
    QCOMPARE(m_server->requests().size(), 0);

    // The next opening shows the same text again, with the focus.
    QVERIFY(openedWithFocus());
    QCOMPARE(m_windows->translationWindow()->editor()->text(), QStringLiteral("kept"));
}

void TestTranslationWindowReal::chordWhileAnotherApplicationIsInFrontClosesIt()
{
    QVERIFY(openedWithFocus());
    TranslationPopupView *window = m_windows->translationWindow();
    // The user clicks back into the other application; the window stays on screen.
    QVERIFY(focusTarget());
    QVERIFY(window->isVisible());
    requestWindow();
    QVERIFY(spinUntil([&] { return !window->isVisible(); }));
    QVERIFY(!m_windows->translationWindow());
    QCOMPARE(focusedWindow(), m_targetWindow);
}

void TestTranslationWindowReal::counterShowsItsWholeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("counter");
    const auto words = [](const QString &word, int count) {
        return QStringList(count, word).join(QLatin1Char(' '));
    };
    QTest::newRow("one word") << QStringLiteral("Hallo") << QStringLiteral("5 chars · 1 words");
    QTest::newRow("14 words") << words(QStringLiteral("Wort"), 14) << QStringLiteral("69 chars · 14 words");
    QTest::newRow("999 words") << words(QStringLiteral("a"), 999) << QStringLiteral("1997 chars · 999 words");
    QTest::newRow("a long right-to-left text")
        << words(QStringLiteral("שלום"), 1200) << QStringLiteral("5999 chars · 1200 words");
}

// The counter under the editor grows with its numbers: it has the width its text needs as
// soon as the text is there, before any paint or grab could show it cut to its old width.
void TestTranslationWindowReal::counterShowsItsWholeText()
{
    QFETCH(QString, text);
    QFETCH(QString, counter);
    QVERIFY(openedWithFocus());
    auto *label = m_windows->translationWindow()->findChild<QLabel *>(QStringLiteral("translationCounter"));
    QCOMPARE(label->text(), QStringLiteral("0 chars · 0 words"));
    m_windows->translationViewModel()->setInputText(text);
    QCOMPARE(label->text(), counter);
    const QString sizes = QStringLiteral("needs %1, has %2").arg(label->sizeHint().width()).arg(label->width());
    QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(sizes));
    QVERIFY2(label->fontMetrics().horizontalAdvance(counter) <= label->contentsRect().width(), qPrintable(sizes));
}

QTEST_MAIN(TestTranslationWindowReal)
#include "tst_translationwindow_real.moc"
