#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace quillora {

// The user-defaults domain: a JSON file in the XDG config dir. JSON keeps value types, so a
// stored Bool reads back as a Bool and a string as a string (the INI format would not).
// Every write reaches the file before the call returns. Main thread only.
class UserDefaults final {
public:
    // The app's domain: $XDG_CONFIG_HOME/quillora/settings.json.
    static UserDefaults &standard();

    explicit UserDefaults(const QString &filePath);
    ~UserDefaults();

    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // The stored value only when it has that type; absent or another type gives nothing.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;

    QString filePath() const;
    // The format registered with QSettings for these files.
    static QSettings::Format jsonFormat();

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace quillora
