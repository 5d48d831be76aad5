/*
 * Reads, writes and removes the user's autostart desktop entry. status() parses the entry's
 * [Desktop Entry] group and checks, in turn, the switches the desktops use to turn it off, its
 * TryExec program and the program its Exec value starts. registerItem() refuses to touch an entry
 * it cannot read, makes the folder and replaces the file in one step. execValue() and
 * programOfExec() are inverse encodings: the first quotes the path and then applies the string
 * escapes, the second undoes the escapes and then the quoting.
 */
#include "XdgAutostartLoginItem.h"

#include "foundation/FileReplacement.h"
#include "platform/LoginItemError.h"
#include "platform/SystemBackends.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

namespace quillora {

namespace {

// Written as the file's first line and matched exactly against each trimmed group header when
// reading.
const QString EntryGroup = QStringLiteral("[Desktop Entry]");
// Characters that make a desktop entry's Exec argument need double quotes.
const QString ReservedInExec = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
// Characters escaped by a backslash inside double quotes.
const QString EscapedInQuotes = QStringLiteral("\"`$\\");

// The escapes of a desktop entry's string values.
QString escapeString(const QString &text)
{
    // Only a leading space becomes \s, so the value keeps it after readEntry trims the line; for
    // example " a" is written as "\sa".
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    if (out.startsWith(QLatin1Char(' ')))
        out.replace(0, 1, QStringLiteral("\\s"));
    return out;
}

QString unescapeString(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        // An unknown escape keeps both characters, so the \" and \$ of Exec quoting survive for
        // programOfExec.
        default:
            out += c;
            out += next;
        }
    }
    return out;
}

// The keys of the entry's [Desktop Entry] group with their raw values; none when the file
// cannot be read.
std::optional<QHash<QString, QString>> readEntry(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QHash<QString, QString> keys;
    bool inGroup = false;
    // Lines are trimmed, so CRLF endings lose their carriage return.
    for (const QString &rawLine : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the group, so only keys between "[Desktop Entry]" and
            // the next header count.
            inGroup = line == EntryGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // A line without '=' or starting with it is skipped; a repeated key keeps its last value.
        // Values stay escaped.
        if (inGroup && equals > 0)
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

// Booleans as the desktops' key-file readers accept them.
bool isTrue(const QString &value)
{
    // A missing key reads as an empty string, which is neither true nor false, so absent keys
    // leave the entry enabled.
    return value == QLatin1String("true") || value == QLatin1String("1");
}

bool isFalse(const QString &value)
{
    return value == QLatin1String("false") || value == QLatin1String("0");
}

// The executable file a program name or path starts; empty when there is none.
QString executablePath(const QString &program)
{
    if (program.isEmpty())
        return {};
    // A bare name is looked up on PATH; anything with a slash must itself be an executable regular
    // file.
    if (!program.contains(QLatin1Char('/')))
        return QStandardPaths::findExecutable(program);
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable() ? program : QString();
}

bool programExists(const QString &program)
{
    return !executablePath(program).isEmpty();
}

// Whether both start the same file, however each is reached (a link, a name on PATH).
bool isSameProgram(const QString &program, const QString &ours)
{
    // canonicalFilePath() resolves links and is empty for a missing file, so a program that cannot
    // be found never matches.
    const QString theirs = QFileInfo(executablePath(program)).canonicalFilePath();
    return !theirs.isEmpty() && theirs == QFileInfo(ours).canonicalFilePath();
}

bool entryExists(const QString &path)
{
    // A dangling link is an entry too, one that cannot be read.
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, which isSymLink() still catches.
    return info.exists() || info.isSymLink();
}

// Creates what is missing of `path`; the folders made here are the user's alone.
bool makeFolder(const QString &path)
{
    QStringList missing;
    // Collects the missing folders from the deepest up, stopping at one that exists or at the
    // root, whose parent is itself; with only ~/.config missing, the list is ~/.config then
    // ~/.config/autostart.
    for (QString dir = QDir::cleanPath(path); !QFileInfo::exists(dir);) {
        missing.prepend(dir);
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            break;
        dir = parent;
    }
    const auto userOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString &dir : std::as_const(missing)) {
        // A failed mkdir is not reported here: the final isDir() decides.
        if (QDir().mkdir(dir, userOnly))
            QFile::setPermissions(dir, userOnly); // whatever the umask left
    }
    // Also true when the folder was made by someone else in the meantime.
    return QFileInfo(path).isDir();
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString directory, QString appId, QString name, QString program)
    : m_directory(std::move(directory)),
      m_appId(std::move(appId)),
      m_name(std::move(name)),
      m_program(std::move(program))
{
}

QString XdgAutostartLoginItem::entryPath() const
{
    return QDir(m_directory).filePath(m_appId + QStringLiteral(".desktop"));
}

QString XdgAutostartLoginItem::userAutostartDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

LoginItem::Status XdgAutostartLoginItem::status()
{
    const QString path = entryPath();
    // The checks run in this order, so a switched-off entry reports RequiresApproval even when it
    // starts another program.
    if (!entryExists(path))
        return Status::NotRegistered;
    const std::optional<QHash<QString, QString>> keys = readEntry(path);
    // An entry that exists but cannot be opened, such as a dangling link or one without read
    // permission, counts as not found.
    if (!keys)
        return Status::NotFound;
    if (isTrue(keys->value(QStringLiteral("Hidden")))
        || isFalse(keys->value(QStringLiteral("X-GNOME-Autostart-enabled"))))
        return Status::RequiresApproval;
    // The session skips an entry whose TryExec program is missing.
    const QString tryExec = unescapeString(keys->value(QStringLiteral("TryExec")));
    if (!tryExec.isEmpty() && !programExists(tryExec))
        return Status::NotFound;
    // Another install's entry starts that program, not this one: registering rewrites it.
    if (!isSameProgram(programOfExec(keys->value(QStringLiteral("Exec"))), m_program))
        return Status::NotFound;
    return Status::Enabled;
}

void XdgAutostartLoginItem::registerItem()
{
    const QString path = entryPath();
    // Checked before anything is created, so a refused entry leaves the folder untouched.
    if (entryExists(path) && !readEntry(path))
        throw LoginItemError(
            QStringLiteral("The autostart entry \u201c%1\u201d cannot be read, so it is left as it is").arg(path));
    // Desktop entries cannot name such a program.
    if (!QFileInfo(m_program).isAbsolute() || m_program.contains(QLatin1Char('=')))
        throw LoginItemError(
            QStringLiteral("The program path \u201c%1\u201d cannot be started by an autostart entry").arg(m_program));
    if (!makeFolder(m_directory))
        throw LoginItemError(
            QStringLiteral("The autostart folder \u201c%1\u201d could not be created").arg(m_directory));
    // replace() returns a failure message, and nothing when the file was written.
    if (const std::optional<QString> failure = FileReplacement::replace(path, entryText().toUtf8()))
        throw LoginItemError(
            QStringLiteral("The autostart entry \u201c%1\u201d could not be written: %2").arg(path, *failure));
}

void XdgAutostartLoginItem::unregisterItem()
{
    const QString path = entryPath();
    // A dangling link counts as an entry, so it is removed too.
    if (!entryExists(path))
        return;
    QFile file(path);
    if (!file.remove())
        throw LoginItemError(QStringLiteral("The autostart entry \u201c%1\u201d could not be removed: %2")
                                 .arg(path, file.errorString()));
}

QString XdgAutostartLoginItem::entryText() const
{
    // The entry is written explicitly enabled; for the name "Quillora" and the program
    // /opt/q/quillora it reads "[Desktop Entry]", "Type=Application", "Name=Quillora",
    // "Exec=/opt/q/quillora", "Terminal=false", "X-GNOME-Autostart-enabled=true".
    return EntryGroup + QStringLiteral("\nType=Application\nName=") + escapeString(m_name) + QStringLiteral("\nExec=")
        + execValue(m_program) + QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
}

QString XdgAutostartLoginItem::execValue(const QString &program)
{
    QString argument = program;
    // Doubling '%' first keeps a percent sign in the path from being read as a field code;
    // programOfExec turns it back.
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Quotes are added only when a reserved character occurs; "/opt/my app/q" becomes "\"/opt/my
    // app/q\"", while a plain path stays bare.
    const bool needsQuotes
        = std::any_of(argument.cbegin(), argument.cend(), [](QChar c) { return ReservedInExec.contains(c); });
    if (needsQuotes) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : std::as_const(argument)) {
            // For example /a$b is quoted, because '$' is reserved, to "/a\$b"; escapeString then
            // doubles the backslash, giving "/a\\$b".
            if (EscapedInQuotes.contains(c))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        argument = quoted + QLatin1Char('"');
    }
    // The string escapes come on top of the quoting: a backslash inside quotes is written as four.
    return escapeString(argument);
}

QString XdgAutostartLoginItem::programOfExec(const QString &exec)
{
    // Undoes the string escapes first, the reverse of execValue's order.
    const QString value = unescapeString(exec);
    QString program;
    bool started = false;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A closing quote ends the quoting but not the argument, so "a"b gives ab; a backslash
        // escapes only the four quoted-escape characters and is otherwise kept.
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else if (c == QLatin1Char('\\') && i + 1 < value.size() && EscapedInQuotes.contains(value.at(i + 1)))
                program += value.at(++i);
            else
                program += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            // Blanks before the first argument are skipped; the first blank after it ends the
            // program, and any further arguments are ignored.
            if (started)
                break;
        } else {
            started = true;
            // Outside quotes, a quote opens quoting anywhere, also in the middle of an argument.
            if (c == QLatin1Char('"'))
                quoted = true;
            else
                program += c;
        }
    }
    // An unterminated quote makes the value unparsable.
    if (quoted)
        return {};
    // Turns "%%" back to "%"; "/a%%b" gives "/a%b".
    return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

std::unique_ptr<LoginItem> SystemBackends::loginItem(const QString &appId)
{
    // The entry's name is the application name, and its program is the path of the running
    // executable.
    return std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::userAutostartDirectory(), appId,
                                                   QCoreApplication::applicationName(),
                                                   QCoreApplication::applicationFilePath());
}

} // namespace quillora
