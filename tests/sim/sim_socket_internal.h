#pragma once
// Socket waits shared by the simulated services.

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/sim/usbmuxd_sim.h"

namespace phone_sim::socket_internal {

// Waits out a delay, or until the client sends more or goes away; true when
// the delay ran out with the client still there.
inline boost::asio::awaitable<bool> wait_out(SimSocket& socket, std::chrono::steady_clock::duration delay) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(socket.get_executor(), delay);
  auto outcome = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                           socket.async_wait(SimSocket::wait_read, asio::as_tuple(asio::use_awaitable)));
  co_return outcome.index() == 0;
}

}  // namespace phone_sim::socket_internal
