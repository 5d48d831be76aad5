#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace quillora {

struct Notification {
    QString name;
    QVariantMap userInfo;
};

// Named notifications with a userInfo map, delivered on the main thread to every observer
// registered for the name, in registration order: synchronously when posted there, queued
// when posted from another thread. Observers are held weakly: one whose receiver was
// destroyed is skipped and dropped. Observers are added and removed on the main thread.
class NotificationCenter final {
public:
    using Handler = std::function<void(const Notification &)>;
    using Token = quint64;

    NotificationCenter();

    static NotificationCenter &defaultCenter();

    Token addObserver(QObject *receiver, const QString &name, Handler handler);
    void removeObserver(Token token);
    void removeObservers(QObject *receiver);

    // From another thread, returns at once: the main thread may itself be waiting for the poster.
    void post(const QString &name, const QVariantMap &userInfo = {});

private:
    void deliver(const Notification &notification);

    struct Observer {
        Token token;
        QPointer<QObject> receiver;
        QString name;
        Handler handler;
    };
    QList<Observer> m_observers;
    Token m_nextToken = 1;
    // Lives on the main thread; deliveries queued to it are dropped with the center.
    QObject m_mainThreadContext;
};

} // namespace quillora
