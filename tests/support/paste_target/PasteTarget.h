#pragma once

#include "ProgramRuns.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace quillora::test {

// Whether an X window is viewable: mapped, and every window it is in (the window manager's
// frame) mapped as well.
inline bool isViewable(const QString &window)
{
    return runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
        .value_or(QByteArray())
        .contains("Map State: IsViewable");
}

// One line from a helper that answers on standard output; nothing when it ended or hung.
inline std::optional<QByteArray> readReply(QProcess &process)
{
    if (!spinUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }) ||
        !process.canReadLine())
        return std::nullopt;
    return process.readLine().trimmed();
}

inline std::optional<QByteArray> askHelper(QProcess &process, const QByteArray &command)
{
    process.write(command + '\n');
    return readReply(process);
}

// Ends helper processes: their input closes (the helpers here end on that), then a
// terminate, and a kill for one that is still there after three seconds.
inline void endProcesses(std::initializer_list<QProcess *> processes)
{
    for (QProcess *process : processes) {
        process->closeWriteChannel();
        process->terminate();
        if (!process->waitForFinished(3000))
            process->kill();
    }
}

// Starts openbox, so that windows are managed as on a desktop (focus, window classes); true
// once it runs. Openbox names its check window while it is still starting, and a window mapped
// then may never be managed; it is running once it follows a request to switch desktops.
// An earlier test's window manager may still be ending: this one replaces it. The test server
// never resets, so the root window may still name a window manager that is gone: openbox counts
// once the root names its own process.
// Xfwm4 (`program` "xfwm4") is started the same way, without its compositor.
inline bool startWindowManager(QProcess &windowManager, const QString &program = QStringLiteral("openbox"))
{
    const bool xfwm = program == QLatin1String("xfwm4");
    windowManager.start(QStandardPaths::findExecutable(program),
                        xfwm ? QStringList{QStringLiteral("--compositor=off"), QStringLiteral("--sm-client-disable"),
                                           QStringLiteral("--replace")}
                             : QStringList{QStringLiteral("--sm-disable"), QStringLiteral("--replace")});
    const auto root = [](const char *property) {
        return runProgram(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(property)})
            .value_or(QByteArray());
    };
    const auto switchTo = [&](int desktop) {
        return spinUntil([&] {
            runProgram(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QString::number(desktop)});
            return root("_NET_CURRENT_DESKTOP").trimmed().endsWith("= " + QByteArray::number(desktop));
        });
    };
    const auto named = [&] {
        return root("_NET_SUPPORTING_WM_CHECK").contains("window id")
               && (xfwm || root("_OPENBOX_PID").trimmed().endsWith("= " + QByteArray::number(windowManager.processId())));
    };
    return spinUntil([&] { return windowManager.state() == QProcess::NotRunning || named(); })
           && windowManager.state() == QProcess::Running && switchTo(1) && switchTo(0);
}

// Starts the paste_target helper at `program`; its window id once its window is on screen.
inline std::optional<QByteArray> startPasteTarget(QProcess &target, const QString &program)
{
    target.start(program, {});
    const std::optional<QByteArray> ready = readReply(target);
    if (!ready || !ready->startsWith("ready "))
        return std::nullopt;
    return ready->mid(6);
}

// The GTK helper's (`helper`, a python script) target window, filling the screen: its X window
// id, or nothing when the window did not come up full screen.
inline std::optional<quint64> startFullScreenGtkWindow(QProcess &gtk, const QString &helper)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    gtk.setProcessEnvironment(environment);
    gtk.start(QStringLiteral("/usr/bin/python3"), {helper, QStringLiteral("target")});
    const std::optional<QByteArray> ready = readReply(gtk);
    if (!ready || !ready->startsWith("ready ") || askHelper(gtk, "fullscreen") != std::optional<QByteArray>("fullscreen"))
        return std::nullopt;
    return ready->mid(6).toULongLong();
}

// The text of the paste_target helper's field.
inline QString targetTextOf(QProcess &target)
{
    const std::optional<QByteArray> answer = askHelper(target, "text");
    if (!answer || !answer->startsWith("text"))
        return QStringLiteral("<no answer>");
    return QString::fromUtf8(QByteArray::fromHex(answer->mid(5)));
}

// What the clipboard holds, one "data <type> <hex>" line per type, as the clipboard_owner
// helper (`ownerProgram`) reads it from a process of its own.
inline QStringList clipboardDump(const QString &ownerProgram)
{
    const std::optional<QByteArray> out = runProgram(ownerProgram, {QStringLiteral("dump")});
    return out ? QString::fromUtf8(*out).split(u'\n', Qt::SkipEmptyParts) : QStringList{};
}

// An application of another toolkit to paste into, started in its own process on the current
// X server: a text field (answering "text" with its content in hex) or a terminal whose
// program writes what it reads to a file (`cat > file`).
class PasteTarget final {
public:
    struct Kind {
        QString name;
        QString program;       // found on PATH, or an absolute path
        QStringList arguments; // %TITLE% and %FILE% are replaced
        bool terminal = false;
    };

    // The applications the paste is tried in.
    static QList<Kind> kinds(const QString &qtTarget)
    {
        const QString catToFile = QStringLiteral("cat > '%FILE%'");
        return {
            {QStringLiteral("Qt line edit"), qtTarget, {}, false},
            {QStringLiteral("GTK 3 entry"), QStringLiteral("/usr/bin/python3"),
             {QStringLiteral(GTK_HELPER_PATH), QStringLiteral("target")}, false},
            {QStringLiteral("xterm"), QStringLiteral("xterm"),
             {QStringLiteral("-u8"), QStringLiteral("-T"), QStringLiteral("%TITLE%"), QStringLiteral("-e"),
              QStringLiteral("sh"), QStringLiteral("-c"), catToFile},
             true},
            {QStringLiteral("xfce4-terminal"), QStringLiteral("xfce4-terminal"),
             {QStringLiteral("--disable-server"), QStringLiteral("-T"), QStringLiteral("%TITLE%"),
              QStringLiteral("-x"), QStringLiteral("sh"), QStringLiteral("-c"), catToFile},
             true},
            {QStringLiteral("lxterminal"), QStringLiteral("lxterminal"),
             {QStringLiteral("--no-remote"), QStringLiteral("-t"), QStringLiteral("%TITLE%"), QStringLiteral("-e"),
              QStringLiteral("sh"), QStringLiteral("-c"), catToFile},
             true},
        };
    }

    explicit PasteTarget(Kind kind) : m_kind(std::move(kind)) {}
    ~PasteTarget()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }

    const Kind &kind() const { return m_kind; }
    QString window() const { return m_window; }
    QString error() const { return m_error; }

    // Starts the application and waits until it can take the paste.
    bool start()
    {
        const QString program = m_kind.program.startsWith(u'/')
            ? m_kind.program
            : QStandardPaths::findExecutable(m_kind.program);
        if (program.isEmpty() || !QFile::exists(program))
            return fail(m_kind.program + QStringLiteral(" is not installed"));
        const QString title = QStringLiteral("quillora-paste-%1-%2").arg(QCoreApplication::applicationPid()).arg(++s_count);
        m_file = m_dir.filePath(QStringLiteral("typed"));
        QStringList arguments;
        for (QString argument : m_kind.arguments)
            arguments << argument.replace(QLatin1String("%TITLE%"), title).replace(QLatin1String("%FILE%"), m_file);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // UTF-8 in the terminal; no accessibility bus to wait for.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted())
            return fail(QStringLiteral("could not start ") + program);
        if (!m_kind.terminal) {
            const std::optional<QByteArray> ready = readReply(m_process);
            if (!ready || !ready->startsWith("ready "))
                return fail(QStringLiteral("no window"));
            m_window = QString::fromLatin1(ready->mid(6));
            return true;
        }
        // The shell creates the file when it starts cat: the terminal's pty is then open.
        if (!spinUntil([&] { return QFile::exists(m_file) || m_process.state() == QProcess::NotRunning; }) ||
            !QFile::exists(m_file))
            return fail(QStringLiteral("the terminal did not start its program"));
        const std::optional<QByteArray> found = runProgram(
            QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                        QLatin1Char('^') + title + QLatin1Char('$')});
        if (!found)
            return fail(QStringLiteral("no window"));
        m_window = QString::fromLatin1(found->split('\n').value(0).trimmed());
        return !m_window.isEmpty() || fail(QStringLiteral("no window"));
    }

    // Gives the window the input focus. A terminal names its window and runs its program before
    // the window manager has mapped the window, and the X server refuses the focus to a window
    // that is not viewable (BadMatch): so the focus waits until it is, and is asked again only
    // while it is not.
    bool focus() const
    {
        bool focused = false;
        const bool settled = spinUntil([&] {
            if (!isViewable(m_window))
                return false;
            focused = runProgram(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), m_window})
                          .has_value();
            return focused || isViewable(m_window);
        });
        return settled && focused &&
               runProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).value_or(QByteArray()).trimmed() ==
                   m_window.toLatin1();
    }

    // What a text field holds now; for a terminal nothing.
    std::optional<QString> fieldText()
    {
        const std::optional<QByteArray> answer = askHelper(m_process, "text");
        if (!answer || !answer->startsWith("text"))
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromHex(answer->mid(5)));
    }

    // Empties a text field.
    bool clear() { return askHelper(m_process, "clear") == QByteArray("cleared"); }

    // For a terminal: types Return, `word`, Return and Control+D, waits for the program to
    // end and gives every byte it read. Anything pasted wrongly shows there: a Control+V
    // makes the shell's line discipline take the next key literally.
    std::optional<QByteArray> endTerminalInput(const QString &word)
    {
        const QString xdotool = QStringLiteral("xdotool");
        if (!runProgram(xdotool, {QStringLiteral("key"), QStringLiteral("Return")}) ||
            !runProgram(xdotool, {QStringLiteral("type"), word}) ||
            !runProgram(xdotool, {QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("ctrl+d")}))
            return std::nullopt;
        if (!spinUntil([&] { return m_process.state() == QProcess::NotRunning; }))
            return std::nullopt;
        QFile file(m_file);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

private:
    bool fail(const QString &why)
    {
        m_error = m_kind.name + QStringLiteral(": ") + why;
        return false;
    }

    static inline int s_count = 0;
    Kind m_kind;
    QTemporaryDir m_dir;
    QString m_file;
    QProcess m_process;
    QString m_window;
    QString m_error;
};

} // namespace quillora::test
