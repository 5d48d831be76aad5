#pragma once

#include <QByteArray>
#include <QString>

namespace quillora::test {

// A tmpfs of its own mounted over a folder: a real file system that fills up. Mounting needs
// root, as CI runs the suite.
class SmallFileSystem final {
public:
    // Mounts `size` bytes (mode 0700) over `folder`, which is made when missing; isMounted()
    // and why() tell whether that worked.
    explicit SmallFileSystem(const QString &folder, qint64 size = 256 * 1024);
    // Unmounts it lazily: a file still open there does not hold it up.
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool isMounted() const { return m_mounted; }
    QByteArray why() const { return m_why; }
    QString path() const { return m_folder; }

    // Fills it with one file up to the last block, then gives `room` bytes back (whole pages).
    bool fill(qint64 room = 0);
    // Takes the filling away again.
    bool empty();

private:
    QString m_folder;
    QString m_filler;
    bool m_mounted = false;
    QByteArray m_why;
};

} // namespace quillora::test
