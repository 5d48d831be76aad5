#pragma once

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
// read as their natural type. A file that cannot be parsed, or that is no regular file (a
// FIFO would block its reader), is kept beside it as "<name>.unreadable-<UTC time>" before a
// new one begins; a file that cannot be read at all is never written. Values live in memory;
// a writer thread of its own replaces the file whole or not at all (see FileReplacement),
// merging what another program changed in it meanwhile. When the file is gone, or broke
// while open (cut short, replaced by a FIFO), the new one holds every value of this process,
// never only the latest change. A write reaches the file before setValue() or remove()
// returns, except inside an InBackground scope. Main thread only.
class UserDefaults final {
public:
    using WarningHandler = std::function<void(const QString &message)>;

    // The app's domain: $XDG_CONFIG_HOME/quillora/settings.json.
    static UserDefaults &standard();

    explicit UserDefaults(const QString &filePath);
    // Waits for the writes still under way.
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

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

    // While one is open, the writes start at once on the writer thread but the caller does
    // not wait for them: for a path that must not stall on the disk. flush() waits.
    class InBackground final {
    public:
        explicit InBackground(UserDefaults &defaults);
        ~InBackground();
        InBackground(const InBackground &) = delete;
        InBackground &operator=(const InBackground &) = delete;

    private:
        UserDefaults &m_defaults;
    };

    // Returns once every change made so far has reached the file, or failed to.
    void flush();

    // Why the last write did not reach the file (it cannot be read, or cannot be written);
    // none once one did. Changes are kept in memory and go with the next write.
    std::optional<QString> saveFailure() const;

    // The stored value only when it has that type; absent or another type gives nothing.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;

    QString filePath() const;

    // Where warnings about the file go (unreadable, not saved), always on the main thread;
    // qWarning until one is set. Foundation sits below the logger, so the app connects the two.
    static void setWarningHandler(WarningHandler handler);

private:
    struct Writer;

    void sync();
    void deliverWarnings();

    QString m_filePath;
    QVariantMap m_values;
    // Changes not yet handed to the writer (inside a batch); none means removed.
    QHash<QString, std::optional<QVariant>> m_unsent;
    int m_batchDepth = 0;
    int m_backgroundDepth = 0;
    std::shared_ptr<Writer> m_writer;
};

} // namespace quillora
