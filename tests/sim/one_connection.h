#pragma once
// A sim's listening socket on 127.0.0.1, at a port of the system's choice,
// that serves one connection. A failure of the serving coroutine is printed
// on standard error under the sim's name; the test sees what the sim
// observed, not the exception.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace phone_sim {

class OneConnectionListener {
public:
  using Serve = std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket)>;

  // Binds, then hands the first connection to `serve`; the port. Throws when
  // the socket cannot be made (test set-up).
  std::uint16_t listen(boost::asio::any_io_executor executor, std::string name, Serve serve);
  // Stops waiting for the connection; one being served goes on.
  void close();

private:
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
};

}  // namespace phone_sim
