#pragma once
// The probe's own timeout for a step whose failure is a line's detail. Kept
// apart from report.h: it brings Asio's awaitable operators, which only the
// raw lockdown stage needs.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/clock.h"
#include "core/clock_within.h"
#include "device/probe/report.h"

namespace device::probe {

namespace limited_detail {

template <class T>
boost::asio::awaitable<bool> finish_into(std::shared_ptr<std::optional<Detailed<T>>> slot,
                                         boost::asio::awaitable<Detailed<T>> op) {
  Detailed<T> result = co_await std::move(op);
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() == boost::asio::cancellation_type::none) slot->emplace(std::move(result));
  co_return true;
}

}  // namespace limited_detail

// Runs `op` until it ends or `limit` passes on `clock`; past the limit the
// operation is abandoned and the result is limit_text. `op` must not throw.
template <class T>
boost::asio::awaitable<Detailed<T>> run_limited(core::Clock& clock, std::chrono::nanoseconds limit,
                                                boost::asio::awaitable<Detailed<T>> op) {
  auto slot = std::make_shared<std::optional<Detailed<T>>>();
  const auto duration = std::chrono::duration_cast<core::Duration>(limit);
  (void)co_await core::within(clock, duration, limited_detail::finish_into(slot, std::move(op)), false);
  if (*slot) co_return std::move(**slot);
  co_return std::unexpected(limit_text(limit));
}

}  // namespace device::probe
