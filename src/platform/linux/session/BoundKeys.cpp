/*
 * Parses the states that desktop key bindings hand over and filters their arrival. wordsOf turns a
 * STATE text into the modifier flag words it stands for, and usage gives the help text shown when
 * a state does not parse. take keeps the last word told and the latest start time across calls, so
 * one BoundKeys object must see every state in turn for both stale states and repeated words to be
 * dropped.
 */
#include "platform/linux/session/BoundKeys.h"

#include "platform/ModifierKeySource.h"

#include <QStringList>

namespace quillora {

std::optional<QList<quint64>> BoundKeys::wordsOf(const QString &state)
{
    // split always gives at least one part, so first() exists; an empty state gives an empty kind
    // and ends in nullopt.
    const QStringList parts = state.split(QLatin1Char('+'));
    const QString &kind = parts.first();
    // Modifier names after the kind OR together, so a repeated name changes nothing, while any
    // unknown name rejects the whole state.
    quint64 held = 0;
    for (const QString &part : parts.mid(1)) {
        if (part == QLatin1String("shift"))
            held |= ModifierFlag::Shift;
        else if (part == QLatin1String("control"))
            held |= ModifierFlag::Control;
        else if (part == QLatin1String("alt"))
            held |= ModifierFlag::Option;
        else if (part == QLatin1String("super"))
            held |= ModifierFlag::Command;
        else
            return std::nullopt;
    }
    if (kind == QLatin1String("press"))
        return QList<quint64>{ModifierFlag::Function | held};
    // Two words, Fn+Alt down and then all keys up (0), so a single key-down binding is seen as a
    // full press and release.
    if (kind == QLatin1String("toggle"))
        return QList<quint64>{ModifierFlag::Function | ModifierFlag::Option | held, 0};
    // release takes no modifiers: "release+shift" is rejected.
    if (kind == QLatin1String("release") && parts.size() == 1)
        return QList<quint64>{0};
    return std::nullopt;
}

QString BoundKeys::usage()
{
    return QStringLiteral("--dictation-key=STATE: STATE is press, release or toggle; press and toggle may add "
                          "+shift, +control, +alt or +super");
}

QList<quint64> BoundKeys::take(const QList<quint64> &words, qint64 startedAt)
{
    // The comparison is strict, so a state with the same start time as the last one still passes
    // and keeps its arrival order.
    if (m_lastStartedAt && startedAt < *m_lastStartedAt)
        return {};
    m_lastStartedAt = startedAt;
    QList<quint64> told;
    for (quint64 word : words) {
        // Only changes are told: with m_word at Fn, {Fn} tells nothing and {0} tells {0}.
        if (word == m_word)
            continue;
        m_word = word;
        told << word;
    }
    return told;
}

} // namespace quillora
