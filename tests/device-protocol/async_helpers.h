#pragma once
// Running one coroutine of the library to completion on a test's own
// io_context, with the simulator's accept loops still pending.

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace test_support {

template <class T>
T run_until_done(boost::asio::io_context& io, boost::asio::awaitable<T> operation) {
  std::optional<T> out;
  std::exception_ptr failure;
  bool done = false;
  // An earlier run that ran out of work leaves the context stopped.
  io.restart();
  boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) out.emplace(std::move(value));
    done = true;
  });
  while (!done) {
    if (io.run_one() == 0) throw std::runtime_error("the io_context ran out of work before the operation finished");
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// Runs handlers until `predicate` holds.
template <class Predicate>
void run_until(boost::asio::io_context& io, Predicate predicate) {
  io.restart();
  while (!predicate()) {
    if (io.run_one() == 0) throw std::runtime_error("the io_context ran out of work while waiting");
  }
}

}  // namespace test_support
