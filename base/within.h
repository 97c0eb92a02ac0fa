#pragma once
// The one timeout helper of the program. It races the operation against a
// timer with Asio's `||`, which counts only successes: an operation that
// throws would lose to the timer and come back late as a timeout. So the
// operation must not throw; it returns a std::expected instead.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// A timer on the current executor's steady clock. Cancelled, it throws
// Asio's operation_aborted like every cancelled wait, so that nothing after
// it runs as if the time had passed.
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// The one timeout helper. Starts `op`, then `timer`; whichever succeeds first
// wins and the other is cancelled and awaited, so nothing of the loser
// outlives the call. Gives op's result, or `error_if_late` when the timer won.
// `op` must not throw; `timer` is a wait that throws only when cancelled,
// such as `sleep_for(limit)` or a Clock's sleep (the loser's cancellation is
// swallowed by the race).
template <class T>
boost::asio::awaitable<T> within(boost::asio::awaitable<void> timer, boost::asio::awaitable<T> op,
                                 std::type_identity_t<T> error_if_late) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::variant<T, std::monostate> winner = co_await (std::move(op) || std::move(timer));
  if (winner.index() == 0) co_return std::move(std::get<0>(winner));
  co_return error_if_late;
}

template <class T>
boost::asio::awaitable<T> within(std::chrono::steady_clock::duration limit, boost::asio::awaitable<T> op,
                                 std::type_identity_t<T> error_if_late) {
  return within(sleep_for(limit), std::move(op), std::move(error_if_late));
}

}  // namespace base
