/*
 * A fake sound player for tests. hasSound answers from the set given to the constructor, and each
 * play call adds its event id and volume to `played`. The test calls fail() to pass a reason to
 * the handler that was registered last.
 */
#pragma once

#include "platform/EventSoundPlayer.h"

#include <QSet>
#include <QStringList>

namespace quillora::test {

// Records what was played; the test says which sounds the theme has and can report a failure.
class FakeEventSoundPlayer final : public EventSoundPlayer {
public:
    struct Played {
        QString eventId;
        double volumeDb;
    };

    explicit FakeEventSoundPlayer(QSet<QString> available) : m_available(std::move(available)) {}

    bool hasSound(const QString &eventId) const override { return m_available.contains(eventId); }
    void play(const QString &eventId, double volumeDb) override { played.append({eventId, volumeDb}); }
    void setFailureHandler(std::function<void(const QString &)> handler) override { m_failure = std::move(handler); }

    // Does nothing while no failure handler is registered, so a test may call it before the code
    // under test sets one.
    void fail(const QString &reason) const
    {
        if (m_failure)
            m_failure(reason);
    }
    QStringList playedIds() const
    {
        QStringList ids;
        for (const Played &sound : played)
            ids << sound.eventId;
        return ids;
    }

    QList<Played> played;

private:
    QSet<QString> m_available;
    std::function<void(const QString &)> m_failure;
};

} // namespace quillora::test
