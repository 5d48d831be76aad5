#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace quillora {

// The application's one running instance, the freedesktop way: it owns its application id
// on the session bus and offers org.freedesktop.Application there. A second start hands its
// URLs (the browser's sign-in callback) to the running instance and ends; the desktop's
// D-Bus activation calls the same interface.
class ApplicationBus final : public QObject {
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

    explicit ApplicationBus(QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~ApplicationBus() override;

    // Offers the interface and takes the name, unless another process holds it.
    Claim claim();
    // In a second process: Open(urls), or Activate without URLs, on the running instance.
    // False when it did not answer.
    bool forward(const QStringList &urls);

Q_SIGNALS:
    void activated();
    void openRequested(const QStringList &urls);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
};

} // namespace quillora
