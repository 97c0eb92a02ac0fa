#pragma once
// Runs coroutines on the test's own io_context and thread. Three ways to
// wait for the end, by what the coroutine waits on:
//
//   Result r = test_support::drive(io, clock, engine.read(udid));   // a VirtualClock
//   std::optional<R> r = test_support::run_ready(io, op);           // nothing: ready work only
//   R r = test_support::run_until_done(io, client.call());          // real sockets
//
// What the coroutine throws is thrown again by each of them.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "tests/support/virtual_clock.h"

namespace test_support {

// Where a spawned coroutine leaves its end.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr failure;
  bool done = false;

  // The value, nullopt while the coroutine runs; its exception rethrown.
  std::optional<T> take() {
    if (failure) std::rethrow_exception(failure);
    return std::move(value);
  }
};

template <class T>
void spawn(boost::asio::io_context& io, boost::asio::awaitable<T> op, Outcome<T>& outcome) {
  boost::asio::co_spawn(io, std::move(op), [&outcome](std::exception_ptr error, T value) {
    outcome.failure = error;
    if (!error) outcome.value.emplace(std::move(value));
    outcome.done = true;
  });
}

// A void coroutine as one with an empty value, so one family serves both.
inline boost::asio::awaitable<std::monostate> as_value(boost::asio::awaitable<void> op) {
  co_await std::move(op);
  co_return std::monostate{};
}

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

// Runs `op` to its end, moving `clock` on whenever every task waits on it.
template <class T>
T drive(boost::asio::io_context& io, VirtualClock& clock, boost::asio::awaitable<T> op) {
  Outcome<T> outcome;
  spawn(io, std::move(op), outcome);
  settle(io, clock, [&] { return outcome.done; });
  auto value = outcome.take();
  if (!value) throw std::runtime_error("the run did not end");
  return std::move(*value);
}

inline void drive_void(boost::asio::io_context& io, VirtualClock& clock, boost::asio::awaitable<void> op) {
  (void)drive(io, clock, as_value(std::move(op)));
}

// Runs `op` until everything waits on a clock or has ended; its result when
// it has ended.
template <class T>
std::optional<T> run_ready(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
  Outcome<T> outcome;
  spawn(io, std::move(op), outcome);
  run_until_idle(io);
  return outcome.take();
}

// Runs handlers until `predicate` holds, blocking for outside events (the
// simulator's sockets); running out of work first throws.
template <class Predicate>
void run_until(boost::asio::io_context& io, Predicate predicate) {
  // An earlier run that ran out of work leaves the context stopped.
  io.restart();
  while (!predicate()) {
    if (io.run_one() == 0) throw std::runtime_error("the io_context ran out of work while waiting");
  }
}

// Runs `op` to its end with run_until, with the simulator's accept loops
// still pending.
template <class T>
T run_until_done(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
  Outcome<T> outcome;
  spawn(io, std::move(op), outcome);
  run_until(io, [&] { return outcome.done; });
  return std::move(*outcome.take());
}

}  // namespace test_support
