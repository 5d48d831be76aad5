#include "platform/linux/canberra/CanberraSoundPlayer.h"
#include "platform/SystemBackends.h"

#include <QStandardPaths>

#include <canberra.h>

namespace quillora {

// Lives on the player's thread; owns the libcanberra context.
class CanberraWorker final : public QObject {
    Q_OBJECT
public:
    explicit CanberraWorker(QByteArray themeName) : m_themeName(std::move(themeName)) {}
    ~CanberraWorker() override
    {
        if (m_context)
            ca_context_destroy(m_context);
    }

public Q_SLOTS:
    void play(const QByteArray &eventId, const QByteArray &volumeDb)
    {
        // A context that failed to open is made anew at the next sound: the server may be back.
        if (!m_context && !open())
            return;
        const int result = ca_context_play(m_context, 0, CA_PROP_EVENT_ID, eventId.constData(),
                                           CA_PROP_CANBERRA_XDG_THEME_NAME, m_themeName.constData(),
                                           CA_PROP_CANBERRA_VOLUME, volumeDb.constData(),
                                           CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
        if (result < 0) {
            Q_EMIT failed(QString::fromUtf8(ca_strerror(result)));
            if (result == CA_ERROR_DISCONNECTED || result == CA_ERROR_STATE) {
                ca_context_destroy(m_context);
                m_context = nullptr;
            }
        }
    }

Q_SIGNALS:
    void failed(const QString &reason);

private:
    bool open()
    {
        int result = ca_context_create(&m_context);
        if (result >= 0)
            result = ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Quillora", CA_PROP_APPLICATION_ID,
                                             "com.kestrelmoor.Quillora", nullptr);
        if (result >= 0)
            result = ca_context_open(m_context);
        if (result >= 0)
            return true;
        Q_EMIT failed(QString::fromUtf8(ca_strerror(result)));
        if (m_context)
            ca_context_destroy(m_context);
        m_context = nullptr;
        return false;
    }

    QByteArray m_themeName;
    ca_context *m_context = nullptr;
};

CanberraSoundPlayer::CanberraSoundPlayer(QString themeName) : m_themeName(std::move(themeName))
{
    m_thread.setObjectName(QStringLiteral("event sounds"));
    m_worker = new CanberraWorker(m_themeName.toUtf8());
    m_worker->moveToThread(&m_thread);
    // Queued to this object, which lives on the main thread.
    connect(m_worker, &CanberraWorker::failed, this, [this](const QString &reason) {
        if (m_failureHandler)
            m_failureHandler(reason);
    });
    m_thread.start();
}

CanberraSoundPlayer::~CanberraSoundPlayer()
{
    m_thread.quit();
    // Bounded: a worker stuck on an unanswering server must not hold up the exit.
    if (!m_thread.wait(2000)) {
        // The worker's state is unknown once stopped this way: it is left as it is.
        m_thread.terminate();
        m_thread.wait();
        return;
    }
    // A deferred delete would never run on the ended thread: deleted here, which also drops
    // the sounds still queued to it.
    delete m_worker;
}

bool CanberraSoundPlayer::hasSound(const QString &eventId) const
{
    // The theme's sounds, as libcanberra's theme lookup finds them (stereo first).
    for (const QString &extension : {QStringLiteral(".oga"), QStringLiteral(".ogg"), QStringLiteral(".wav")}) {
        const QString relative = QStringLiteral("sounds/") + m_themeName + QStringLiteral("/stereo/") + eventId + extension;
        if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative).isEmpty())
            return true;
    }
    return false;
}

void CanberraSoundPlayer::play(const QString &eventId, double volumeDb)
{
    QMetaObject::invokeMethod(m_worker, "play", Qt::QueuedConnection, Q_ARG(QByteArray, eventId.toUtf8()),
                              Q_ARG(QByteArray, QByteArray::number(volumeDb, 'f', 2)));
}

void CanberraSoundPlayer::setFailureHandler(std::function<void(const QString &)> handler)
{
    m_failureHandler = std::move(handler);
}

std::unique_ptr<EventSoundPlayer> SystemBackends::eventSoundPlayer()
{
    return std::make_unique<CanberraSoundPlayer>();
}

} // namespace quillora

#include "CanberraSoundPlayer.moc"
