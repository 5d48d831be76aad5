#pragma once

#include "platform/EventSoundPlayer.h"

#include <QObject>
#include <QPointer>
#include <QThread>

namespace quillora {

class CanberraWorker;

// libcanberra on a thread of its own: opening the audio server connection can wait on the
// server, and a sound must never hold up the key reactions that play it.
class CanberraSoundPlayer final : public QObject, public EventSoundPlayer {
    Q_OBJECT
public:
    // `themeName`: the XDG sound theme; its sounds are looked up under the XDG data dirs.
    explicit CanberraSoundPlayer(QString themeName = QStringLiteral("freedesktop"));
    ~CanberraSoundPlayer() override;

    bool hasSound(const QString &eventId) const override;
    void play(const QString &eventId, double volumeDb) override;
    void setFailureHandler(std::function<void(const QString &reason)> handler) override;

private:
    QString m_themeName;
    QThread m_thread;
    CanberraWorker *m_worker = nullptr;
    std::function<void(const QString &)> m_failureHandler;
};

} // namespace quillora
