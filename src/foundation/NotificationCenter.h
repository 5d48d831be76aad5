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

// Named notifications with a userInfo map, delivered synchronously on the main thread to
// every observer registered for the name, in registration order. Observers are held
// weakly: one whose receiver was destroyed is skipped and dropped.
class NotificationCenter final {
public:
    using Handler = std::function<void(const Notification &)>;
    using Token = quint64;

    static NotificationCenter &defaultCenter();

    Token addObserver(QObject *receiver, const QString &name, Handler handler);
    void removeObserver(Token token);
    void removeObservers(QObject *receiver);

    // Posting from another thread blocks until the main thread has delivered it.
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
};

} // namespace quillora
