/*
 * Answers questions a test asks of the tray over the session bus. Every bus request goes through
 * call(), which waits on the event loop instead of blocking, and busProperty() builds on it to
 * read one property. iconPixmap() decodes the item's IconPixmap array into IconImage values, and
 * iconOfWidth() picks one square image out of them. readNode() turns a menu layout reply into a
 * tree of MenuNode values; rows(), child() and checkedLabels() then read that tree one level at a
 * time. SignalCounter is meant to be connected to one of the item's signals, and counts how often
 * it arrives.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantMap>
#include <QtEndian>

#include <optional>

// Reading a StatusNotifierItem and its DBusMenu over the session bus, as a panel does.
namespace quillora::test::tray {

inline const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString ItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
inline const QString MenuInterface = QStringLiteral("com.canonical.dbusmenu");
// Patience is the bus call's own timeout. The spy in call() waits one second longer, so the bus's
// timeout error normally arrives before the test's own "test.Timeout".
constexpr int Patience = 20000; // ms; a hang guard only

// A call answered on the event loop: the tray's item lives in this very process (on a
// connection of its own), so a blocking call would wait on itself.
inline QDBusMessage call(const QDBusMessage &message)
{
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(message, Patience));
    // A watcher that has already finished will not emit finished again, so waiting on a spy here
    // would only time out.
    if (!watcher.isFinished()) {
        QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
        if (!finished.wait(Patience + 1000))
            return QDBusMessage::createError(QStringLiteral("test.Timeout"), QStringLiteral("no answer"));
    }
    // This is either the answer or an error message, so callers must check the type.
    return watcher.reply();
}

inline QVariant busProperty(const QString &service, const QString &path, const QString &interface, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << name;
    const QDBusMessage reply = call(get);
    // On any error or timeout this returns an invalid QVariant, not a partial value.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    // Properties.Get answers with a single variant argument, which is unwrapped here.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// One image of the item's IconPixmap: ARGB32 pixels in network byte order.
struct IconImage {
    int width = 0;
    int height = 0;
    QByteArray data;

    QImage image() const
    {
        // Each pixel is one 32-bit big-endian word. qFromBigEndian converts width*height of them
        // into the image's native ARGB32 words. For example, a 2x2 image reads 16 bytes.
        QImage out(width, height, QImage::Format_ARGB32);
        const auto *source = reinterpret_cast<const uchar *>(data.constData());
        qFromBigEndian<quint32>(source, qsizetype(width) * height, out.bits());
        return out;
    }
};

// IconPixmap arrives as a QDBusArgument holding an array of (width, height, bytes) structures,
// possibly one per size.
inline QList<IconImage> iconPixmap(const QString &service)
{
    const QDBusArgument argument =
        busProperty(service, QStringLiteral("/StatusNotifierItem"), ItemInterface, QStringLiteral("IconPixmap"))
            .value<QDBusArgument>();
    QList<IconImage> images;
    argument.beginArray();
    while (!argument.atEnd()) {
        IconImage image;
        argument.beginStructure();
        argument >> image.width >> image.height >> image.data;
        argument.endStructure();
        images << image;
    }
    argument.endArray();
    return images;
}

inline std::optional<QImage> iconOfWidth(const QString &service, int width)
{
    for (const IconImage &image : iconPixmap(service)) {
        // Only a square image whose data has exactly width*width*4 bytes is accepted. For example,
        // width 22 needs 1936 bytes, so image() never reads past the data.
        if (image.width == width && image.height == width && image.data.size() == width * width * 4)
            return image.image();
    }
    return std::nullopt;
}

// A node of the menu layout: (ia{sv}av).
struct MenuNode {
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    // The visible flag defaults to true when the property is absent.
    bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
    bool isSeparator() const
    {
        return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
    }
    // A toggle-state of 1 means checked; an absent property reads as 0.
    bool checked() const { return properties.value(QStringLiteral("toggle-state")).toInt() == 1; }

    // The rows a panel shows: labels, "---" for a divider, "label >" for a submenu.
    QStringList rows() const
    {
        QStringList out;
        for (const MenuNode &child : children) {
            if (!child.visible())
                continue;
            QString row = child.isSeparator() ? QStringLiteral("---") : child.label();
            // For example, a visible submenu labelled "Language" gives the row "Language >".
            if (!child.children.isEmpty())
                row += QStringLiteral(" >");
            out << row;
        }
        return out;
    }
    const MenuNode *child(const QString &label) const
    {
        for (const MenuNode &node : children) {
            if (node.label() == label)
                return &node;
        }
        return nullptr;
    }
    QStringList checkedLabels() const
    {
        QStringList out;
        for (const MenuNode &node : children) {
            if (node.checked())
                out << node.label();
        }
        return out;
    }
};

// Decodes one (ia{sv}av) node recursively: each child is a variant wrapping another node
// structure, read by the same function.
inline void readNode(const QDBusArgument &argument, MenuNode &node)
{
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        MenuNode childNode;
        // The child's QDBusArgument is taken out of its variant before it is descended into.
        readNode(child.variant().value<QDBusArgument>(), childNode);
        node.children << childNode;
    }
    argument.endArray();
    argument.endStructure();
}

// Counts one signal of the tray item.
class SignalCounter final : public QObject {
    Q_OBJECT
public:
    // Public, so a test can read the count directly after connecting received() to a signal.
    int count = 0;
public Q_SLOTS:
    void received() { ++count; }
};

} // namespace quillora::test::tray
