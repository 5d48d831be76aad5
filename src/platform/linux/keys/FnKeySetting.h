#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace quillora {

// The key that plays Fn: the X keysym named by the "fnKeySym" user default, "Control_R" when
// unset. A value that names no keysym, or one no key produces unshifted, is warned about (once
// per value) and replaced by the default.
class FnKeySetting final {
public:
    using WarningHandler = std::function<void(const QString &message)>;
    // The keysym a name stands for, 0 for none.
    using KeysymOfName = std::function<quint32(const QByteArray &name)>;
    // Whether some key produces the keysym unshifted, as the keys are classified.
    using OnKeyboard = std::function<bool(quint32 keysym)>;

    explicit FnKeySetting(WarningHandler warningHandler = {});

    static QString settingKey();
    static QString defaultName();

    // Reads the setting now.
    quint32 resolve(const KeysymOfName &keysymOfName, const OnKeyboard &onKeyboard);

private:
    WarningHandler m_warningHandler;
    QString m_lastWarned;
};

} // namespace quillora
