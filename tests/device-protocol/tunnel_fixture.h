/*
 * Gives tests interchangeable versions of connect_tcp that differ in what stands behind the
 * returned stream. LoopbackStack opens a real socket, and RecordingLoopbackStack builds on it by
 * wrapping the connected stream in a RecordingStream. ScriptedStack hands out a MemoryStream and
 * opens no socket. The recording and scripted stacks share `written` or `log` with their stream
 * through a shared_ptr, so a test can still read it after the stream has been moved away or
 * destroyed.
 */
#pragma once
// Tunnel stacks for the service handshake: loopback TCP to a simulated peer,
// a recorder of what the host writes, and scripted bytes without a socket.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "device-protocol/socket_stream.h"
#include "device-protocol/xpc/tunnel_stack.h"
#include "tests/device-protocol/chunked_stream.h"

namespace test_support {

// Connects to 127.0.0.1 at the port asked for.
class LoopbackStack : public tethrix::TunnelStack {
public:
  explicit LoopbackStack(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  boost::asio::awaitable<std::expected<tethrix::ByteStreamPtr, boost::system::error_code>> connect_tcp(
      std::uint16_t port) override {
    namespace asio = boost::asio;
    asio::ip::tcp::socket socket(executor_);
    const asio::ip::tcp::endpoint peer(asio::ip::make_address("127.0.0.1"), port);
    // as_tuple makes a failed connect a value, so a refused port reaches the caller as an
    // error_code and not as an exception.
    auto [ec] = co_await socket.async_connect(peer, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec);
    co_return tethrix::make_socket_stream(std::move(socket));
  }

private:
  boost::asio::any_io_executor executor_;
};

// A stream that copies every byte written into `written` on its way out.
class RecordingStream final : public tethrix::ByteStream {
public:
  RecordingStream(tethrix::ByteStreamPtr inner, std::shared_ptr<std::vector<std::uint8_t>> written)
      : inner_(std::move(inner)), written_(std::move(written)) {}
  boost::asio::awaitable<tethrix::Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    return inner_->read_some(buffer);
  }
  boost::asio::awaitable<tethrix::Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    auto n = co_await inner_->write_some(bytes);
    // A short write records only the accepted part: with 10 bytes offered and *n = 4, four are
    // appended. Recording all ten would log the rest twice once the caller sends it again. A
    // failed write records nothing.
    if (n) written_->insert(written_->end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*n));
    co_return n;
  }
  boost::asio::awaitable<tethrix::Result<void>> flush() override { return inner_->flush(); }
  void close() override { inner_->close(); }

private:
  tethrix::ByteStreamPtr inner_;
  std::shared_ptr<std::vector<std::uint8_t>> written_;
};

class RecordingLoopbackStack : public tethrix::TunnelStack {
public:
  explicit RecordingLoopbackStack(boost::asio::any_io_executor executor) : loopback_(std::move(executor)) {}
  boost::asio::awaitable<std::expected<tethrix::ByteStreamPtr, boost::system::error_code>> connect_tcp(
      std::uint16_t port) override {
    auto stream = co_await loopback_.connect_tcp(port);
    if (!stream) co_return std::unexpected(stream.error());
    // Streams from repeated connects append to the same vector, so their bytes end up in one
    // sequence with no mark between connections.
    co_return std::make_unique<RecordingStream>(std::move(*stream), written);
  }
  std::shared_ptr<std::vector<std::uint8_t>> written = std::make_shared<std::vector<std::uint8_t>>();

private:
  LoopbackStack loopback_;
};

// Hands out one MemoryStream with the given input, whatever the port.
class ScriptedStack : public tethrix::TunnelStack {
public:
  explicit ScriptedStack(std::deque<std::vector<std::uint8_t>> input) : input_(std::move(input)) {}
  boost::asio::awaitable<std::expected<tethrix::ByteStreamPtr, boost::system::error_code>> connect_tcp(
      std::uint16_t) override {
    // The script leaves with the first connect, so use a new stack for each connection that needs
    // input.
    co_return std::make_unique<MemoryStream>(std::move(input_), log);
  }
  std::shared_ptr<MemoryStreamLog> log = std::make_shared<MemoryStreamLog>();

private:
  std::deque<std::vector<std::uint8_t>> input_;
};

}  // namespace test_support
