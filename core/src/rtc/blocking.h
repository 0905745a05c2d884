// Runs one of the layer's awaitables from a thread outside the runtime and returns its Result.
// (block_on needs a default-constructible value; a Result<T> with a value is not.)
#pragma once

#include <optional>
#include <utility>

#include "lib/result.h"
#include "lib/runtime.h"

namespace zarvo::rtc {

// Must not be called on an RT worker: it waits for work that needs the runtime.
template <class T>
Result<T> block_on_result(asio::awaitable<Result<T>> aw) {
  auto wrapped = [](asio::awaitable<Result<T>> a) -> asio::awaitable<std::optional<Result<T>>> {
    // (GCC 12: no other temporary in a full-expression with co_await; see data_channel.cpp)
    auto r = co_await std::move(a);
    co_return std::optional<Result<T>>(std::move(r));
  };
  return std::move(*block_on(wrapped(std::move(aw))));
}

}  // namespace zarvo::rtc
