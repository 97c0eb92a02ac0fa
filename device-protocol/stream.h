#pragma once
// ByteStream: the boxed, bidirectional, asynchronous byte stream under every
// connection to a phone: a Unix or TCP socket relayed by usbmuxd now, a TLS
// session or a stream of the Wi-Fi tunnel later. Implementations report
// their own failures as DeviceLibraryError values (a socket's as Socket, a
// TLS session's as Tls) and never throw.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/error.h"

namespace tethrix {

class ByteStream {
public:
  virtual ~ByteStream() = default;

  // Reads at least one byte into `buffer`, which the caller keeps alive until
  // the read completes. The end of the stream is Socket with
  // boost::asio::error::eof. A cancelled read fails with operation_aborted
  // and leaves the stream at an unknown position.
  virtual boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) = 0;
  // Writes at least one byte of `bytes`, which the caller keeps alive.
  virtual boost::asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) = 0;
  // Pushes out anything the stream buffers itself; sockets buffer nothing.
  virtual boost::asio::awaitable<Result<void>> flush() = 0;
  // Closes the stream now; later operations fail.
  virtual void close() = 0;
};

using ByteStreamPtr = std::unique_ptr<ByteStream>;

// Reads exactly buffer.size() bytes; the stream ending first is Socket (eof).
// The caller keeps `stream` and `buffer` alive until completion.
boost::asio::awaitable<Result<void>> read_exact(ByteStream& stream, std::span<std::uint8_t> buffer);
// Reads exactly `length` bytes into a buffer that grows as they arrive, so a
// peer that announces a large body and then stalls costs no more memory
// than it sent. Failures as read_exact.
boost::asio::awaitable<Result<std::vector<std::uint8_t>>> read_growing(ByteStream& stream, std::size_t length);
// Writes all of `bytes`; the caller keeps `stream` and `bytes` alive.
boost::asio::awaitable<Result<void>> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes);

}  // namespace tethrix
