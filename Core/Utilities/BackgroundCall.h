#pragma once

#include <QFuture>
#include <QPromise>

#include <thread>
#include <type_traits>
#include <utility>

namespace qv {

// Runs a blocking call on a new thread of its own and returns its future; awaiting the future with
// QCoro resumes the awaiting coroutine through its own thread's event loop. A new thread (not a
// pooled one) inherits the caller's network namespace, so socket and interface reads see the same
// network as the caller. The call must not touch objects that may die before it ends.
template <typename Call>
auto startBackgroundCall(Call call) -> QFuture<std::invoke_result_t<Call>> {
    using Result = std::invoke_result_t<Call>;
    QPromise<Result> promise;
    QFuture<Result> future = promise.future();
    promise.start();
    std::thread([promise = std::move(promise), call = std::move(call)]() mutable {
        if constexpr (std::is_void_v<Result>) {
            call();
        } else {
            promise.addResult(call());
        }
        promise.finish();
    }).detach();
    return future;
}

} // namespace qv
