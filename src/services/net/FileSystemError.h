#pragma once

#include "foundation/QuilloraError.h"

#include <QFileInfo>

namespace quillora {

// A file that could not be read or examined. The text names the file, not its folder.
class FileSystemError final : public QuilloraError {
public:
    static FileSystemError cannotRead(const QString &path)
    {
        return FileSystemError(path, QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened.").arg(QFileInfo(path).fileName()));
    }

    const QString &path() const { return m_path; }

private:
    FileSystemError(QString path, QString description) : QuilloraError(std::move(description)), m_path(std::move(path)) {}

    QString m_path;
};

} // namespace quillora
