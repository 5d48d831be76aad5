#pragma once

#include "foundation/Async.h"
#include "services/net/URLError.h"

#include <exception>

namespace quillora::test {

// Whether a call ended as a call of a destroyed object ends: with ObjectDestroyedError, or,
// for a request in flight, as a cancelled request.
inline bool endedByDestruction(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ObjectDestroyedError &) {
        return true;
    } catch (const URLError &failure) {
        return failure.code() == URLError::Cancelled;
    } catch (...) {
    }
    return false;
}

} // namespace quillora::test
