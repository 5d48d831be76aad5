#pragma once

#include "PasteTarget.h"

#include <QDebug>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quillora::test {

// Another application's content in both selections of the compositor's XWayland, which mutter
// hands to Wayland applications: the clipboard_owner helper's types on the clipboard, the GTK
// helper's text in the primary selection (`clipboardOwner` and `gtkHelper` are their paths).
// Both helpers run as X11 applications whatever the session would give them.
class XWaylandSelections final {
public:
    static inline const QString Selected = QStringLiteral("selected: 東京 ✓");

    XWaylandSelections(QString clipboardOwner, QString gtkHelper)
        : m_clipboardOwner(std::move(clipboardOwner)), m_gtkHelper(std::move(gtkHelper))
    {
    }
    ~XWaylandSelections() { endProcesses({&m_clipboard, &m_primary}); }
    XWaylandSelections(const XWaylandSelections &) = delete;
    XWaylandSelections &operator=(const XWaylandSelections &) = delete;

    // Takes both selections anew; true once they hold the content.
    bool own()
    {
        endProcesses({&m_clipboard, &m_primary});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        m_clipboard.setProcessEnvironment(environment);
        m_clipboard.start(m_clipboardOwner, {});
        m_primary.setProcessEnvironment(environment);
        m_primary.start(QStringLiteral("/usr/bin/python3"), {m_gtkHelper, QStringLiteral("owner")});
        if (readReply(m_clipboard) != QByteArray("owned")
            || askHelper(m_primary, "own primary " + Selected.toUtf8().toHex()) != QByteArray("owned"))
            return false;
        m_owned = clipboardDump(m_clipboardOwner);
        return !m_owned.isEmpty();
    }

    // Whether both hold the content again (every type on the clipboard).
    bool areBack()
    {
        const QStringList clipboard = clipboardDump(m_clipboardOwner);
        const QByteArray primary = askHelper(m_primary, "dump primary").value_or("<no answer>");
        if (clipboard == m_owned && primary == "text " + Selected.toUtf8().toHex())
            return true;
        qWarning() << "clipboard" << clipboard << "was" << m_owned << "primary" << primary;
        return false;
    }

private:
    QString m_clipboardOwner;
    QString m_gtkHelper;
    QProcess m_clipboard;
    QProcess m_primary;
    QStringList m_owned;
};

} // namespace quillora::test
