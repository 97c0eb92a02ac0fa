#pragma once
// The named, timed step: every exchange with a phone runs under a limit, and
// running out of it is a Timeout whose text names the step and the limit.
//
//   CO_TRY(auto value, co_await timed_step(clock, "reading a lockdown value", limits.read_value, read()));

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/clock.h"
#include "core/clock_within.h"
#include "device/error.h"

namespace device {

// "{step} took longer than {seconds} s", the seconds with one decimal
// ("5.0", "2.5").
std::string step_timeout_text(std::string_view step, std::chrono::nanoseconds limit);

namespace timed_detail {

// Runs `op` and keeps its result in `slot`, unless the result came after the
// timer asked the operation to stop: that result is the stop's doing.
template <class T>
boost::asio::awaitable<bool> finish_into(std::shared_ptr<std::optional<DeviceResult<T>>> slot,
                                         boost::asio::awaitable<DeviceResult<T>> op) {
  DeviceResult<T> result = co_await std::move(op);
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() == boost::asio::cancellation_type::none) slot->emplace(std::move(result));
  co_return true;
}

}  // namespace timed_detail

// Runs `op` until it finishes or `limit` passes on `clock`, whichever comes
// first. A finished operation's own result wins even when the deadline has
// passed in the same instant. Past the limit `op` is abandoned (destroyed,
// so whatever it held open is closed) and the result is Timeout with
// step_timeout_text. `op` must not throw.
template <class T>
boost::asio::awaitable<DeviceResult<T>> timed_step(core::Clock& clock, std::string step,
                                                   std::chrono::nanoseconds limit,
                                                   boost::asio::awaitable<DeviceResult<T>> op) {
  const auto duration = std::chrono::duration_cast<core::Duration>(limit);
  // A deadline past what the clock can hold is no deadline.
  if (duration > core::Instant::max() - clock.now()) co_return co_await std::move(op);
  auto slot = std::make_shared<std::optional<DeviceResult<T>>>();
  (void)co_await core::within(clock, duration, timed_detail::finish_into(slot, std::move(op)), false);
  if (*slot) co_return std::move(**slot);
  co_return std::unexpected(DeviceError::timeout(step_timeout_text(step, limit)));
}

// The same on the system's monotonic clock.
template <class T>
boost::asio::awaitable<DeviceResult<T>> timed_step(std::string step, std::chrono::nanoseconds limit,
                                                   boost::asio::awaitable<DeviceResult<T>> op) {
  return timed_step(core::system_clock(), std::move(step), limit, std::move(op));
}

}  // namespace device
