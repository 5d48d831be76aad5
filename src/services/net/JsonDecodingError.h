#pragma once

#include "foundation/QuilloraError.h"

namespace quillora {

// A response body that does not match the record it is read as. The text names the field
// by its key path and never quotes the body (bodies can carry tokens).
class JsonDecodingError final : public QuilloraError {
public:
    explicit JsonDecodingError(const QString &reason)
        : QuilloraError(QStringLiteral("The response could not be read: ") + reason)
    {
    }
};

} // namespace quillora
