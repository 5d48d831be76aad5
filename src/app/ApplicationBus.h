#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <functional>

namespace quillora {

// The application's one running instance, the freedesktop way: it owns its application id
// on the session bus and offers org.freedesktop.Application there. A second start hands its
// URLs (the browser's sign-in callback) to the running instance and ends; the desktop's
// D-Bus activation calls the same interface. Its one action, "dictation-key", is how the
// desktop's own key bindings hand a key's state over: they start the program again with
// "--dictation-key=STATE", and that start calls the action on the running instance.
class ApplicationBus final : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    enum class Claim {
        Primary,         // this process is the instance
        AnotherInstance, // one runs already: forward() to it
        NoBus,           // no session bus: run alone, unreachable
    };

    // The application id: the name on the bus, of the desktop entry and of the log subsystem.
    static QString applicationId();
    // "/com/kestrelmoor/Quillora", as org.freedesktop.Application derives it from the id.
    static QString objectPath();
    static QString dictationKeyAction();
    // When this process began (nanoseconds since boot, at the kernel's clock-tick resolution):
    // the order in which the desktop started the processes of its key bindings.
    static qint64 processStartTime();

    // Takes a key state handed over from the process `callerPid` that began at `startedAt`;
    // returns empty when taken, else why not.
    using KeyStateHandler = std::function<QString(const QString &state, qint64 startedAt, qint64 callerPid)>;

    explicit ApplicationBus(QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~ApplicationBus() override;

    // Offers the interface and takes the name, unless another process holds it.
    Claim claim();
    // In a second process: Open(urls), or Activate without URLs, on the running instance.
    // False when it did not answer.
    bool forward(const QStringList &urls);
    // In a second process: the "dictation-key" action on the running instance, never starting
    // one. Empty when it was taken, else why not.
    QString forwardDictationKey(const QString &state);

    // Where the instance's "dictation-key" actions go; without one they are refused.
    void setKeyStateHandler(KeyStateHandler handler) { m_keyStateHandler = std::move(handler); }
    // The interface's ActivateAction, while its call is delivered (the context of the call is
    // this object's, not its adaptor's).
    void activateAction(const QString &action, const QVariantList &parameter, const QVariantMap &platformData);
    // Answers one action call; empty when taken, else the error text sent back.
    QString handleAction(const QString &action, const QVariantList &parameter, const QVariantMap &platformData,
                         const QString &sender);

Q_SIGNALS:
    void activated();
    void openRequested(const QStringList &urls);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
    KeyStateHandler m_keyStateHandler;
};

} // namespace quillora
