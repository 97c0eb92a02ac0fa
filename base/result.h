#pragma once
// Failures are values: every layer returns std::expected with its own error
// type. g++ 12's <expected> has no monadic members, so early return is done
// with the macros below.
//
//   int n = TRY(parse_length(header));            // plain functions only
//   CO_TRY(auto reply, co_await read_frame(c));   // coroutines
//   CO_TRY_VOID(co_await write_frame(c, f));
//
// TRY relies on a GNU statement expression, inside which g++ 12 cannot
// compile co_await; the CO_ forms are statements and take co_await freely.
// The error is converted to the enclosing function's error type through
// std::unexpected's converting constructor, so a layer's error type that is
// constructible from the one below converts at the boundary.

#include <expected>
#include <utility>

#define PLINKORA_CONCAT_INNER(a, b) a##b
#define PLINKORA_CONCAT(a, b) PLINKORA_CONCAT_INNER(a, b)

#define TRY(...)                                                         \
  __extension__({                                                        \
    auto&& try_result_ = (__VA_ARGS__);                                  \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(*try_result_);                                             \
  })

#define TRY_VOID(...)                                                    \
  do {                                                                   \
    auto&& try_result_ = (__VA_ARGS__);                                  \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
  } while (false)

#define CO_TRY(decl, ...)                                                          \
  auto PLINKORA_CONCAT(co_try_result_, __LINE__) = (__VA_ARGS__);                  \
  if (!PLINKORA_CONCAT(co_try_result_, __LINE__))                                  \
    co_return std::unexpected(std::move(PLINKORA_CONCAT(co_try_result_, __LINE__)).error()); \
  decl = std::move(*PLINKORA_CONCAT(co_try_result_, __LINE__))

#define CO_TRY_VOID(...)                                                 \
  do {                                                                   \
    auto co_try_result_ = (__VA_ARGS__);                                 \
    if (!co_try_result_)                                                 \
      co_return std::unexpected(std::move(co_try_result_).error());      \
  } while (false)
