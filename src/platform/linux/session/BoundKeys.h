#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace quillora {

// The key states the desktop's own key bindings hand over: each binding starts the program
// again with "--dictation-key=STATE", and that second start passes STATE on to the running
// one. STATE is
//   press    the Fn key goes down (a binding on the key going down)
//   release  every key goes up (a binding on the key going up)
//   toggle   a press without a release to follow (desktops that run commands only when a key
//            goes down): Fn goes down with Alt (Option) held and everything goes up again, so
//            one press starts a hands-free recording and the next ends it
// press and toggle may add keys held with Fn: "+shift", "+control", "+alt", "+super"
// ("press+control" is Fn+Control, the text-translation window).
//
// Each second start is its own process, so two may arrive out of order: a state that started
// before the last one taken is stale and dropped.
class BoundKeys final {
public:
    // The flag words STATE stands for, in order; nothing when it is not a state.
    static std::optional<QList<quint64>> wordsOf(const QString &state);
    static QString usage();

    // Takes a state that started at `startedAt` (any clock that all second starts share; equal
    // times keep their order of arrival) and returns the flag words to tell, in order (none for
    // a stale one).
    QList<quint64> take(const QList<quint64> &words, qint64 startedAt);
    quint64 current() const { return m_word; }

private:
    quint64 m_word = 0;
    std::optional<qint64> m_lastStartedAt;
};

} // namespace quillora
