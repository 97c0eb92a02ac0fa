#pragma once
// Runs coroutines to their end on the test's thread, moving a VirtualClock
// on whenever every task waits on it:
//
//   Result r = test_support::drive(io, clock, engine.read(udid));

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "tests/support/virtual_clock.h"

namespace test_support {

// Runs ready work and moves the clock on to the next deadline until `done`
// holds. A run that waits on anything but the clock is a test failure.
template <class Done>
void settle(boost::asio::io_context& io, VirtualClock& clock, Done done) {
  for (;;) {
    run_until_idle(io);
    if (done()) return;
    if (!clock.advance_to_next()) {
      ADD_FAILURE() << "the run waits on something other than the clock";
      return;
    }
  }
}

// Runs `op` to its end and returns its value; what it throws is thrown
// again here.
template <class T>
T drive(boost::asio::io_context& io, VirtualClock& clock, boost::asio::awaitable<T> op) {
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) out.emplace(std::move(value));
  });
  settle(io, clock, [&] { return out.has_value() || failure; });
  if (failure) std::rethrow_exception(failure);
  if (!out) throw std::runtime_error("the run did not end");
  return std::move(*out);
}

inline void drive_void(boost::asio::io_context& io, VirtualClock& clock, boost::asio::awaitable<void> op) {
  bool done = false;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr error) {
    failure = error;
    done = true;
  });
  settle(io, clock, [&] { return done; });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace test_support
