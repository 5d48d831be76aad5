#include "platform/linux/keys/FnKeySetting.h"

#include "foundation/UserDefaults.h"

#include <algorithm>

namespace quillora {

namespace {

// Keys longer than this are not keysym names; the cut keeps the warning line short.
constexpr int MaxKeySymNameLength = 64;

} // namespace

FnKeySetting::FnKeySetting(WarningHandler warningHandler) : m_warningHandler(std::move(warningHandler)) {}

QString FnKeySetting::settingKey()
{
    return QStringLiteral("fnKeySym");
}

QString FnKeySetting::defaultName()
{
    return QStringLiteral("Control_R");
}

quint32 FnKeySetting::resolve(const KeysymOfName &keysymOfName, const OnKeyboard &onKeyboard)
{
    const QString fallback = defaultName();
    QString name = UserDefaults::standard().stringValue(settingKey()).value_or(QString()).trimmed();
    if (name.isEmpty())
        name = fallback;
    // Keysym names are short printable ASCII; anything else cannot name one.
    const bool plausible = name.size() <= MaxKeySymNameLength && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7f;
    });
    quint32 sym = plausible ? keysymOfName(name.toLatin1()) : 0;
    // A key is classified by its unshifted keysym: a keysym no key has there can never be
    // pressed as Fn.
    const bool known = sym != 0;
    if (!known || !onKeyboard(sym)) {
        if (name != m_lastWarned && m_warningHandler) {
            QString shown = name.left(MaxKeySymNameLength);
            for (QChar &c : shown) {
                if (!c.isPrint())
                    c = QLatin1Char('?');
            }
            m_warningHandler(known ? QStringLiteral("⚠️ Fn key '%1' is not on the keyboard, using %2").arg(shown, fallback)
                                   : QStringLiteral("⚠️ Unknown Fn key '%1', using %2").arg(shown, fallback));
        }
        m_lastWarned = name;
        sym = keysymOfName(fallback.toLatin1());
    } else {
        m_lastWarned.clear();
    }
    return sym;
}

} // namespace quillora
