/*
 * Listens on a loopback port, hands the first connection to a callback and accepts no more; the
 * pending accept shares ownership of the acceptor with the listener.
 */
#include "tests/sim/one_connection.h"

#include <cstdio>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace phone_sim {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<void> accept_one(std::shared_ptr<tcp::acceptor> acceptor, OneConnectionListener::Serve serve) {
  auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
  // Closing the acceptor ends a waiting accept with an error, so serve is never called.
  if (ec) co_return;
  co_await serve(std::move(socket));
}

}  // namespace

std::uint16_t OneConnectionListener::listen(asio::any_io_executor executor, std::string name, Serve serve) {
  // Port 0 lets the system pick a free one, which is returned below.
  acceptor_ = std::make_shared<tcp::acceptor>(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(executor, accept_one(acceptor_, std::move(serve)), [name = std::move(name)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), ex.what());
    }
  });
  return acceptor_->local_endpoint().port();
}

void OneConnectionListener::close() {
  // Does nothing before listen.
  if (!acceptor_) return;
  boost::system::error_code ignored;
  acceptor_->close(ignored);
}

}  // namespace phone_sim
