#pragma once

#include <optional>

namespace quillora::test {

// The `Error` that `call` throws, or nothing when it returns normally.
template<typename Error, typename Call>
std::optional<Error> errorOf(Call &&call)
{
    try {
        call();
    } catch (const Error &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace quillora::test
