/*
 * Keeps a list of observers, each with a token, a weakly held receiver, a name and a handler, and
 * hands each posted notification to those whose name matches. A post made off the application's
 * thread is queued to a context object living there, so when an application exists, deliver runs
 * on its thread.
 */
#include "foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

namespace quillora {

NotificationCenter::NotificationCenter()
{
    // The default center may be made first by a worker that posts.
    if (QCoreApplication *app = QCoreApplication::instance())
        m_mainThreadContext.moveToThread(app->thread());
}

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Function-local static: it is built on the first call from whichever thread calls first,
    // which is why the constructor moves its context object to the application's thread.
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(QObject *receiver, const QString &name, Handler handler)
{
    Q_ASSERT(receiver);
    // Tokens start at 1 and only grow, so a removed observer's token is not handed out again.
    const Token token = m_nextToken++;
    m_observers.append({token, receiver, name, std::move(handler)});
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    m_observers.removeIf([token](const Observer &o) { return o.token == token; });
}

void NotificationCenter::removeObservers(QObject *receiver)
{
    m_observers.removeIf([receiver](const Observer &o) { return o.receiver == receiver; });
}

void NotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    const Notification notification{name, userInfo};
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        // The lambda holds its own copy of the notification until the main thread runs it.
        QMetaObject::invokeMethod(&m_mainThreadContext, [this, notification] { deliver(notification); },
                                  Qt::QueuedConnection);
        return;
    }
    deliver(notification);
}

void NotificationCenter::deliver(const Notification &notification)
{
    // Dead observers are dropped before the snapshot so the list does not keep them.
    m_observers.removeIf([](const Observer &o) { return o.receiver.isNull(); });
    // A handler may add or remove observers: deliver to those registered at post time,
    // skipping any removed meanwhile.
    const QList<Observer> snapshot = m_observers;
    for (const Observer &observer : snapshot) {
        if (observer.name != notification.name)
            continue;
        // This re-check skips an observer that an earlier handler in this loop removed.
        const bool stillRegistered = std::any_of(m_observers.cbegin(), m_observers.cend(),
                                                 [&](const Observer &o) { return o.token == observer.token; });
        if (stillRegistered && !observer.receiver.isNull())
            observer.handler(notification);
    }
}

} // namespace quillora
