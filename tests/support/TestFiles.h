#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace quillora::test {

// Writes `bytes` to `name` in `dir` and returns its file URL; a test cannot go on without it.
inline QUrl writeTestFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return QUrl::fromLocalFile(path);
}

} // namespace quillora::test
