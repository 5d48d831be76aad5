#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace quillora {

// The user-defaults domain: a JSON object in a file in the XDG config dir, private to the
// user (file 0600, folder 0700). A value reads back with the type it was stored with, also
// in a later process: plain JSON where that keeps the type (bool, string, int, fractional
// double), else a one-member object such as {"@bytes": "<base64>"}. Hand-edited plain values
// read as their natural type. A file that cannot be parsed is kept beside it as
// "<name>.unreadable-<UTC time>" before a new one begins; a file that cannot be read at all
// is never written. Every write reaches the file before the call returns. Main thread only.
class UserDefaults final {
public:
    using WarningHandler = std::function<void(const QString &message)>;

    // The app's domain: $XDG_CONFIG_HOME/quillora/settings.json.
    static UserDefaults &standard();

    explicit UserDefaults(const QString &filePath);
    ~UserDefaults();

    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);

    // While one is open, writes stay in memory (readable at once in this process) and reach
    // the file together when the last one closes: one file write for many settings.
    class Batch final {
    public:
        explicit Batch(UserDefaults &defaults);
        ~Batch();
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        UserDefaults &m_defaults;
    };
    void remove(const QString &key);

    // The stored value only when it has that type; absent or another type gives nothing.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;

    QString filePath() const;
    // The format registered with QSettings for these files.
    static QSettings::Format jsonFormat();

    // Where warnings about the files go (an unreadable file); qWarning until one is set.
    // Foundation sits below the logger, so the app connects the two.
    static void setWarningHandler(WarningHandler handler);

private:
    void sync();

    int m_batchDepth = 0;
    bool m_syncPending = false;

    std::unique_ptr<QSettings> m_settings;
};

} // namespace quillora
