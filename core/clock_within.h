#pragma once
// The timeout helper on an engine clock. Kept apart from core/clock.h: it
// brings Asio's awaitable operators, which only the few racing callers need.

#include <boost/asio/awaitable.hpp>

#include <type_traits>
#include <utility>

#include "base/within.h"
#include "core/clock.h"

namespace core {

// base::within with the clock's sleep as the timer: `op`'s result, or
// `error_if_late` once `limit` has passed on `clock`. `op` must not throw.
template <class T>
boost::asio::awaitable<T> within(Clock& clock, Duration limit, boost::asio::awaitable<T> op,
                                 std::type_identity_t<T> error_if_late) {
  return base::within(clock.sleep(limit), std::move(op), std::move(error_if_late));
}

}  // namespace core
