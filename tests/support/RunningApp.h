#pragma once

// The built `quillora` in the private test desktop, seen from outside as a user's desktop
// sees it: a window manager, an application to type into, a panel with a tray, the program's
// own process with its settings, state and data under one temporary folder, its log file,
// its tray item and menu over D-Bus, and keys pressed on the X server.

#include "PasteTarget.h"
#include "TrayBus.h"

#include <QDBusObjectPath>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <optional>

namespace quillora::test {

class RunningApp {
public:
    // Each of these is needed on top of what the test names itself.
    static constexpr const char *Tools[] = {"xdotool", "openbox", "xprop"};

    RunningApp() = default;
    RunningApp(const RunningApp &) = delete;
    RunningApp &operator=(const RunningApp &) = delete;
    ~RunningApp() { end(); }

    // Fails (or skips outside CI) when the desktop lacks a part; the caller QVERIFYs the rest.
    static bool desktopAvailable()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
            return false;
        return std::all_of(std::begin(Tools), std::end(Tools), [](const char *tool) {
            return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
        });
    }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // The program as installed from `buildDir` under this folder (its media module in the
    // library folder, as a user's install has it): installedProgram().
    bool install(const QString &buildDir) const
    {
        return runProgram(QStringLiteral("cmake"), {QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"),
                                                    path(QStringLiteral("prefix"))})
               && QFile::exists(installedProgram());
    }
    QString installedProgram() const { return path(QStringLiteral("prefix/bin/quillora")); }
    // Where the program keeps its settings, as the test's own UserDefaults opens them.
    QString settingsPath() const { return path(QStringLiteral("config/quillora/settings.json")); }

    // The window manager, the application to type into and the panel's tray watcher (unless
    // the panel comes later: startWatcher()).
    bool startDesktop(const QString &pasteTargetProgram, const QString &watcherProgram, bool withWatcher = true)
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_dir.isValid() || !m_display || !startWindowManager(m_windowManager))
            return false;
        const std::optional<QByteArray> window = startPasteTarget(m_target, pasteTargetProgram);
        if (!window)
            return false;
        m_targetWindow = *window;
        m_watcher.setProgram(watcherProgram);
        m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        return !withWatcher || startWatcher();
    }

    // The panel's tray watcher alone, on a desktop whose compositor manages the windows and
    // runs the application to type into: `session` is added to the program's environment.
    bool startPanel(const QString &watcherProgram, const QProcessEnvironment &session)
    {
        m_session = session;
        m_watcher.setProgram(watcherProgram);
        m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        return m_dir.isValid() && startWatcher();
    }
    void setSession(const QProcessEnvironment &session) { m_session = session; }

    bool startWatcher()
    {
        m_watcher.start();
        return m_watcher.waitForStarted() && readReply(m_watcher) == QByteArray("WATCHER READY");
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        environment.insert(QStringLiteral("PATH"),
                           path(QStringLiteral("bin")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        environment.remove(QStringLiteral("BROWSER"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(m_session);
        return environment;
    }

    // Starts the program and waits until it says it is ready and, unless told not to, its tray
    // item is registered with the panel (the first start only: later starts reuse the item's
    // name). `extra` adds to or replaces variables of its environment.
    bool start(const QString &program, bool withTrayItem = true, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment environment = this->environment();
        environment.insert(extra);
        m_app.setProcessEnvironment(environment);
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        m_app.start(program, {});
        ++m_starts;
        if (!m_app.waitForStarted() || !waitForLog(QStringLiteral("✅ Quillora ready - Hold Fn to record"), m_starts))
            return false;
        return !withTrayItem || waitForTrayItem();
    }

    // Waits for the panel's word that the program's tray item registered with it.
    bool waitForTrayItem()
    {
        const std::optional<QByteArray> registered = readReply(m_watcher);
        if (!registered || !registered->startsWith("REGISTERED ") || !registered->endsWith("/StatusNotifierItem"))
            return false;
        m_item = QString::fromLatin1(registered->mid(11)).section(QLatin1Char('/'), 0, 0);
        return true;
    }

    // Starts the program once more, as the desktop does for a link or the applications menu,
    // and waits for that second process to end; true when it ended normally with status 0.
    bool startAgain(const QString &program, const QStringList &arguments = {}) const
    {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(program, arguments);
        if (!spinUntil([&] { return second.state() == QProcess::NotRunning; }))
            return false;
        return second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    }

    QProcess &process() { return m_app; }
    bool isRunning() const { return m_app.state() != QProcess::NotRunning; }
    // The tray item's bus name.
    const QString &item() const { return m_item; }
    Display *display() const { return m_display; }
    QProcess &target() { return m_target; }
    const QByteArray &targetWindow() const { return m_targetWindow; }

    // The program's log lines so far (their message fields).
    QStringList logMessages() const
    {
        QFile log(path(QStringLiteral("state/quillora/quillora.log")));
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

    int logCount(const QString &start) const
    {
        const QStringList messages = logMessages();
        return int(std::count_if(messages.cbegin(), messages.cend(), [&](const QString &m) { return m.startsWith(start); }));
    }

    // Waits until `occurrences` lines start with `start`; prints the log when they did not.
    bool waitForLog(const QString &start, int occurrences = 1)
    {
        spinUntil([&] { return logCount(start) >= occurrences || !isRunning(); }, std::chrono::seconds(60));
        const bool found = logCount(start) >= occurrences;
        if (!found)
            qWarning().noquote() << "waiting for" << start << "; the log:\n" << logMessages().join(u'\n');
        return found;
    }

    // Presses or releases one key by keycode, so that xdotool sends exactly this key.
    bool key(const char *action, const char *keysym) const
    {
        const KeyCode keycode = XKeysymToKeycode(m_display, XStringToKeysym(keysym));
        return keycode && runProgram(QStringLiteral("xdotool"), {QString::fromLatin1(action), QString::number(keycode)});
    }

    bool focusTarget() const
    {
        return bool(runProgram(QStringLiteral("xdotool"),
                               {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(m_targetWindow)}));
    }

    // The program's windows that are mapped on the screen, as another client finds them.
    QList<Window> visibleWindows() const
    {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--pid"), QString::number(m_app.processId())});
        spinUntil([&] { return search.state() == QProcess::NotRunning; });
        // xdotool ends with 1 when nothing matched.
        QList<Window> windows;
        for (const QByteArray &id : search.readAllStandardOutput().split('\n')) {
            if (!id.trimmed().isEmpty())
                windows << Window(id.trimmed().toULong());
        }
        return windows;
    }

    // The X window that has the input focus.
    Window focusedWindow() const
    {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus;
    }

    // Where a mapped window lies on the root window; nothing for one that is not mapped.
    std::optional<QRect> frame(Window window) const
    {
        XWindowAttributes attributes{};
        int x = 0;
        int y = 0;
        Window child = None;
        if (!XGetWindowAttributes(m_display, window, &attributes) || attributes.map_state != IsViewable
            || !XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
            return std::nullopt;
        return QRect(x, y, attributes.width, attributes.height);
    }

    // A window's pixels as the X server shows them; null for a window that is not wholly on
    // the screen.
    QImage grab(Window window) const
    {
        const std::optional<QRect> shown = frame(window);
        const Screen *screen = DefaultScreenOfDisplay(m_display);
        if (!shown || !QRect(0, 0, WidthOfScreen(screen), HeightOfScreen(screen)).contains(*shown))
            return {};
        const int width = shown->width();
        const int height = shown->height();
        XImage *image = XGetImage(m_display, window, 0, 0, width, height, AllPlanes, ZPixmap);
        if (!image)
            return {};
        const auto channel = [](unsigned long pixel, unsigned long mask) {
            return int((pixel & mask) >> std::countr_zero(mask));
        };
        QImage picture(width, height, QImage::Format_RGB32);
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                const unsigned long pixel = XGetPixel(image, column, row);
                picture.setPixel(column, row,
                                 qRgb(channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                      channel(pixel, image->blue_mask)));
            }
        }
        XDestroyImage(image);
        return picture;
    }

    // A click of the first mouse button at `point` of `window`.
    bool click(Window window, QPoint point) const
    {
        return bool(runProgram(QStringLiteral("xdotool"),
                               {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                                QString::number(point.x()), QString::number(point.y()), QStringLiteral("click"),
                                QStringLiteral("1")}));
    }

    // The tray menu as a panel reads it.
    std::optional<tray::MenuNode> menu() const
    {
        const QDBusMessage layout = tray::call(layoutCall());
        if (layout.type() != QDBusMessage::ReplyMessage)
            return std::nullopt;
        tray::MenuNode root;
        tray::readNode(layout.arguments().at(1).value<QDBusArgument>(), root);
        return root;
    }

    // Clicks a row of the tray menu as a panel does: the menu is about to show, then the click.
    bool clickMenuRow(const QString &label) const
    {
        QDBusMessage aboutToShow = QDBusMessage::createMethodCall(m_item, menuPath(), tray::MenuInterface,
                                                                  QStringLiteral("AboutToShow"));
        aboutToShow << 0;
        tray::call(aboutToShow);
        const std::optional<tray::MenuNode> root = menu();
        const tray::MenuNode *row = root ? root->child(label) : nullptr;
        if (!row) {
            qWarning().noquote() << "no menu row" << label << "in" << (root ? root->rows().join(u',') : QString());
            return false;
        }
        QDBusMessage click =
            QDBusMessage::createMethodCall(m_item, menuPath(), tray::MenuInterface, QStringLiteral("Event"));
        click << row->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return tray::call(click).type() == QDBusMessage::ReplyMessage;
    }

    // Waits for the program to end; true when it ended normally with status 0.
    bool waitForNormalExit()
    {
        return spinUntil([&] { return !isRunning(); }) && m_app.exitStatus() == QProcess::NormalExit
               && m_app.exitCode() == 0;
    }

    void end()
    {
        if (isRunning()) {
            m_app.kill();
            m_app.waitForFinished();
        }
        endProcesses({&m_watcher, &m_target, &m_windowManager});
        if (m_display) {
            XCloseDisplay(m_display);
            m_display = nullptr;
        }
    }

private:
    QString menuPath() const
    {
        return tray::busProperty(m_item, QStringLiteral("/StatusNotifierItem"), tray::ItemInterface, QStringLiteral("Menu"))
            .value<QDBusObjectPath>()
            .path();
    }

    QDBusMessage layoutCall() const
    {
        QDBusMessage getLayout =
            QDBusMessage::createMethodCall(m_item, menuPath(), tray::MenuInterface, QStringLiteral("GetLayout"));
        getLayout << 0 << -1 << QStringList();
        return getLayout;
    }

    QTemporaryDir m_dir;
    QProcess m_windowManager;
    QProcess m_target;
    QByteArray m_targetWindow;
    QProcess m_watcher; // the panel's StatusNotifierWatcher
    QProcess m_app;
    QString m_item;
    int m_starts = 0;
    Display *m_display = nullptr;
    QProcessEnvironment m_session;
};

} // namespace quillora::test
