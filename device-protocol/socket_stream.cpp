/*
 * Adapts a connected Asio socket, local or TCP, to the ByteStream interface, so that code above it
 * need not know the transport. The stream owns the socket it is given, and one template serves
 * both kinds.
 */
#include "device-protocol/socket_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tethrix {
namespace {

namespace asio = boost::asio;

template <class Socket>
class SocketStream final : public ByteStream {
public:
  explicit SocketStream(Socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    // as_tuple delivers the error code as a value instead of throwing. The peer's orderly close
    // also arrives as an error (eof), not as a read of 0 bytes.
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                    asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(DeviceLibraryError::socket(ec));
    co_return n;
  }

  asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    // May take fewer bytes than offered; the caller must send the rest, starting at `n`.
    auto [ec, n] = co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()),
                                                     asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(DeviceLibraryError::socket(ec));
    co_return n;
  }

  // Nothing is buffered in this class, so there is nothing to push out.
  asio::awaitable<Result<void>> flush() override { co_return Result<void>{}; }

  // Operations still pending on the socket complete with an error, which their callers receive as
  // a socket error.
  void close() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

private:
  Socket socket_;
};

}  // namespace

ByteStreamPtr make_socket_stream(asio::local::stream_protocol::socket socket) {
  return std::make_unique<SocketStream<asio::local::stream_protocol::socket>>(std::move(socket));
}

ByteStreamPtr make_socket_stream(asio::ip::tcp::socket socket) {
  return std::make_unique<SocketStream<asio::ip::tcp::socket>>(std::move(socket));
}

}  // namespace tethrix
