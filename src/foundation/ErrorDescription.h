#pragma once

#include "foundation/QuilloraError.h"

#include <QString>

#include <exception>

namespace quillora {

// The text shown for a caught error: a QuilloraError's own description, else what() of a
// standard exception.
inline QString describeError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuilloraError &failure) {
        return failure.errorDescription();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace quillora
