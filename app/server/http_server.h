#pragma once
// The editor's HTTP/1.1 server on the loopback: the accept loop, the
// connections with their limits, and the chunked sending of streamed
// replies. Requests and replies cross into the rest of the server as the
// plain records of http_message.h.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/server/http_message.h"
#include "app/server/router.h"

namespace app::server {

// What one client may ask of the server; each limit keeps a stuck or
// hostile client from holding memory or connections.
struct HttpLimits {
  // A request head (request line and headers) larger than this is answered 431.
  std::size_t max_head_bytes = 16 * 1024;
  // A body above this is refused with 413 from its Content-Length, before
  // any of it is read (and before a 100 Continue).
  std::size_t max_body_bytes = server::max_body_bytes;
  // From a request's first byte to its last; for a connection's first
  // request, from its accept.
  std::chrono::steady_clock::duration request_time = std::chrono::seconds(10);
  // Between requests on a kept-alive connection.
  std::chrono::steady_clock::duration idle_time = std::chrono::seconds(30);
  // A send that makes no progress this long drops the connection. A stream
  // waiting for its next line is not sending.
  std::chrono::steady_clock::duration send_stall = std::chrono::seconds(30);
  // A new connection beyond this closes the one idle longest (nothing sent
  // yet, or between requests); with none idle the new one is closed as soon
  // as it is accepted.
  std::size_t max_connections = 128;
};

// One whole request in `bytes`, parsed as a connection parses it (the same
// head and body limits), as the record the guard and router take; none when
// it is malformed, incomplete or over a limit.
std::optional<Request> parse_request(std::string_view bytes, const HttpLimits& limits);

using RequestHandler = std::function<boost::asio::awaitable<Reply>(Request)>;

// A listener on 127.0.0.1 (never another address) at `port`, 0 letting the
// system choose.
std::expected<boost::asio::ip::tcp::acceptor, std::error_code> listen_on_loopback(
    boost::asio::any_io_executor executor, std::uint16_t port);

// Serves until `stop` completes. Then it stops accepting, closes idle
// connections, lets requests being handled finish their reply, cuts
// streamed replies (the writes behind them run on in their own tasks), and
// returns once every connection is gone. `stop` must not throw.
// With `io_threads` above 0 the connections are spread over that many
// threads of their own, each connection staying on one: its reads, its
// handler (until the handler moves elsewhere) and its writes take no
// hand-off between threads. With 0 they run on the acceptor's executor.
boost::asio::awaitable<void> serve_http(boost::asio::ip::tcp::acceptor acceptor, RequestHandler handler,
                                        HttpLimits limits, boost::asio::awaitable<void> stop,
                                        unsigned io_threads = 0);

}  // namespace app::server
