#pragma once

#include "foundation/QuilloraError.h"

#include <QFileInfo>

namespace quillora {

// A media file whose duration could not be read: missing, unreadable, or not media at all.
// The text names the file, not its folder.
class MediaDurationError final : public QuilloraError {
public:
    static MediaDurationError cannotRead(const QString &path)
    {
        return MediaDurationError(
            path, QStringLiteral("The duration of \u201c%1\u201d couldn\u2019t be read.").arg(QFileInfo(path).fileName()));
    }

    const QString &path() const { return m_path; }

private:
    MediaDurationError(QString path, QString description) : QuilloraError(std::move(description)), m_path(std::move(path)) {}

    QString m_path;
};

} // namespace quillora
