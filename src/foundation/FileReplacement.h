#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillora {

// Replaces a file whole or not at all. The new contents go to a temporary file beside it,
// ".<name>.XXXXXX.part" and readable by the user alone whatever the umask; every write, the
// sync to disk and the close are checked, and only then is it renamed over the file. On any
// failure (a full disk) the temporary file goes and the file stays as it was: Qt 6.4's
// QSaveFile renames even after its buffered flush failed, leaving an empty file behind.
// A link is followed: the file it names is the one replaced. One that exists but that this
// process may not write is left alone. Any thread, one object per thread.
class FileReplacement final {
public:
    explicit FileReplacement(const QString &path);
    // Removes the temporary file unless commit() put it in place.
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // Each step returns why it failed, or nothing; after one failed, every later one fails
    // with the same reason.
    std::optional<QString> open();
    std::optional<QString> write(const QByteArray &bytes);
    // On the disk, not yet in place; commit() does it when not called before.
    std::optional<QString> sync();
    std::optional<QString> commit();

    // All the steps at once: `bytes` is the whole file.
    static std::optional<QString> replace(const QString &path, const QByteArray &bytes);

private:
    std::optional<QString> fail(int error);

    QByteArray m_target;
    QByteArray m_temporary;
    int m_fd = -1;
    bool m_synced = false;
    bool m_committed = false;
    std::optional<QString> m_failure;
};

} // namespace quillora
