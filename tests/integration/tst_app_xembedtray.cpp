// The built program on a desktop whose only tray is an XEmbed system tray (a stand-alone tray
// or an older panel) that comes up after the program: the program gives up waiting and shows
// its no-tray window; once the tray takes its selection, the icon docks in it and the window
// goes.
#include "DictationFixture.h"
#include "MissingComponent.h"
#include "RunningApp.h"

#include "foundation/UserDefaults.h"

#include <QScopeGuard>
#include <QTest>

#include <X11/Xatom.h>

using namespace quillora;
using namespace quillora::test;

class tst_AppXEmbedTray : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void iconDocksInATrayThatComesLater();
    void cleanupTestCase();

private:
    // The process that made `window`, as it says on the window.
    std::optional<unsigned long> pidOf(Window window) const;
    Window parentOf(Window window) const;

    RunningApp m_app;
    HttpTestServer *m_server = nullptr;
    QProcess m_tray;
};

void tst_AppXEmbedTray::initTestCase()
{
    if (!RunningApp::desktopAvailable())
        QUILLORA_MISSING_COMPONENT("needs an X server (DISPLAY), the xcb platform, xdotool, openbox and xprop");
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") || qEnvironmentVariableIsEmpty("QUILLORA_PRIVATE_KEYRING"))
        QUILLORA_MISSING_COMPONENT("needs the private PulseAudio and keyring of scripts/test-env.sh and with-keyring.sh");
    // Icon windows the program replaces are gone when asked about: no reason to end.
    XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    m_server = new HttpTestServer(this);
    UserDefaults defaults(m_app.settingsPath());
    DictationFixture::writeSettings(defaults, *m_server);
    // No panel, no tray of any kind yet.
    QVERIFY(m_app.startDesktop(QStringLiteral(PASTE_TARGET_PATH), QStringLiteral(SNI_WATCHER_PATH), false));
    QVERIFY(m_app.focusTarget());
    QVERIFY(m_app.start(QStringLiteral(QUILLORA_PATH), false));
}

void tst_AppXEmbedTray::cleanupTestCase()
{
    m_app.end();
    endProcesses({&m_tray});
}

std::optional<unsigned long> tst_AppXEmbedTray::pidOf(Window window) const
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    const Atom pid = XInternAtom(m_app.display(), "_NET_WM_PID", False);
    if (XGetWindowProperty(m_app.display(), window, pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            != Success
        || !data)
        return std::nullopt;
    const auto free = qScopeGuard([&] { XFree(data); });
    if (type != XA_CARDINAL || format != 32 || count != 1)
        return std::nullopt;
    return *reinterpret_cast<unsigned long *>(data);
}

Window tst_AppXEmbedTray::parentOf(Window window) const
{
    Window root = None;
    Window parent = None;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_app.display(), window, &root, &parent, &children, &count))
        return None;
    if (children)
        XFree(children);
    return parent;
}

void tst_AppXEmbedTray::iconDocksInATrayThatComesLater()
{
    // After the grace for a panel: the window that says there is no tray.
    QVERIFY(m_app.waitForLog(QStringLiteral("⚠️ No system tray on this desktop")));
    QVERIFY(spinUntil([&] { return m_app.visibleWindows().size() == 1; }));

    m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_tray.start(QStringLiteral(XEMBED_TRAY_PATH), {});
    const std::optional<QByteArray> ready = readReply(m_tray);
    QVERIFY(ready && ready->startsWith("TRAY READY "));
    const Window tray = ready->mid(11).toULong();

    // The program's icon asks to dock, and shows in the tray (Qt may make its icon window
    // anew once it has seen the tray: the last one asked counts).
    Window icon = None;
    const auto iconShown = [&] {
        while (m_tray.canReadLine()) {
            const QByteArray line = m_tray.readLine().trimmed();
            if (line.startsWith("DOCKED "))
                icon = line.mid(7).toULong();
        }
        XWindowAttributes attributes{};
        return icon != None && parentOf(icon) == tray && XGetWindowAttributes(m_app.display(), icon, &attributes)
               && attributes.map_state == IsViewable
               && pidOf(icon) == std::optional<unsigned long>(m_app.process().processId());
    };
    QVERIFY2(spinUntil(iconShown), qPrintable(QStringLiteral("last dock request: %1").arg(icon)));
    // The tray holds the menu now: the no-tray window goes.
    QVERIFY(spinUntil([&] {
        const QList<Window> windows = m_app.visibleWindows();
        return std::all_of(windows.cbegin(), windows.cend(), [&](Window window) { return window == icon; });
    }));
}

QTEST_MAIN(tst_AppXEmbedTray)
#include "tst_app_xembedtray.moc"
