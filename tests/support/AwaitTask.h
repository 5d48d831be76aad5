#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace quillora::test {

// Runs a task to its end on a nested event loop and rethrows its error here. QCoro's own
// waitFor never returns when the task throws.
template<typename T>
T await(QCoro::Task<T> task)
{
    std::exception_ptr error;
    auto catching = [](QCoro::Task<T> running, std::exception_ptr &caught) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(running);
        } catch (...) {
            caught = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> result = QCoro::waitFor(catching(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

} // namespace quillora::test
