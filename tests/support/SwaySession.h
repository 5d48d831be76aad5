#pragma once

// What a test in a headless sway session (scripts/sway-env.sh) asks the compositor and the
// session's clipboard, as other clients of that session do.

#include "ProgramRuns.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <functional>
#include <optional>

namespace quillora::test {

// The pid of the window that has the keyboard focus, as sway tells it; 0 when none has.
inline qint64 swayFocusedPid()
{
    const std::optional<QByteArray> tree = runProgram(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!tree)
        return 0;
    std::function<qint64(const QJsonObject &)> find = [&](const QJsonObject &node) -> qint64 {
        if (node.value(QStringLiteral("focused")).toBool() && node.contains(QStringLiteral("pid")))
            return node.value(QStringLiteral("pid")).toInteger();
        for (const char *children : {"nodes", "floating_nodes"}) {
            for (const QJsonValue &child : node.value(QLatin1String(children)).toArray()) {
                if (const qint64 pid = find(child.toObject()))
                    return pid;
            }
        }
        return 0;
    };
    return find(QJsonDocument::fromJson(*tree).object());
}

// Runs one sway command; whether sway says it succeeded.
inline bool swayCommand(const QString &command)
{
    const std::optional<QByteArray> reply = runProgram(QStringLiteral("swaymsg"), {command});
    return reply && reply->contains("\"success\": true");
}

// What wl-paste (a native Wayland client) reads with `arguments`, without a newline added.
inline std::optional<QByteArray> wlPaste(const QStringList &arguments = {})
{
    return runProgram(QStringLiteral("wl-paste"), QStringList{QStringLiteral("--no-newline")} + arguments);
}

// Another client's content in both selections of the session: a binary type on the
// clipboard, text in the primary selection. wl-copy serves each until another client
// replaces it, then ends.
class ForeignSelections {
public:
    static inline const QString Type = QStringLiteral("application/x-quillora-test");
    static inline const QByteArray Data{"\x00\x01\x02\x7f\x80\xfe\xff\r\nGrüße", 16};
    static inline const QString Selected = QStringLiteral("selected: 東京 ✓");

    ForeignSelections() = default;
    ForeignSelections(const ForeignSelections &) = delete;
    ForeignSelections &operator=(const ForeignSelections &) = delete;
    ~ForeignSelections() { end(); }

    // True once another client reads them.
    bool own()
    {
        end();
        m_clipboard.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("--type"), Type});
        m_clipboard.write(Data);
        m_clipboard.closeWriteChannel();
        m_primary.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("--primary"), Selected});
        return spinUntil([] { return wlPaste({QStringLiteral("--list-types")}) == Type.toUtf8() + '\n'; })
               && spinUntil([] { return wlPaste({QStringLiteral("--primary")}) == Selected.toUtf8(); });
    }

    // Both are the content again, every type of it.
    static bool areBack()
    {
        return wlPaste({QStringLiteral("--list-types")}) == Type.toUtf8() + '\n'
               && wlPaste({QStringLiteral("--type"), Type}) == Data
               && wlPaste({QStringLiteral("--primary")}) == Selected.toUtf8();
    }

    void end()
    {
        for (QProcess *owner : {&m_clipboard, &m_primary}) {
            if (owner->state() == QProcess::NotRunning)
                continue;
            owner->terminate();
            if (!owner->waitForFinished(3000)) {
                owner->kill();
                owner->waitForFinished();
            }
        }
    }

private:
    QProcess m_clipboard;
    QProcess m_primary;
};

} // namespace quillora::test
