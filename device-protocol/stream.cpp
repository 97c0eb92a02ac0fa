/*
 * Turns the partial transfers of a ByteStream into whole ones. Each loop hands the stream what is
 * left, advances by the count it returns and passes a stream error straight back. A count of zero
 * becomes an error, because looping on it might never end.
 */
#include "device-protocol/stream.h"

#include <algorithm>

#include <boost/asio/error.hpp>

namespace tethrix {

boost::asio::awaitable<Result<void>> read_exact(ByteStream& stream, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    CO_TRY(const std::size_t n, co_await stream.read_some(buffer));
    if (n == 0) co_return std::unexpected(DeviceLibraryError::socket(boost::asio::error::eof));
    buffer = buffer.subspan(n);
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<std::vector<std::uint8_t>>> read_growing(ByteStream& stream, std::size_t length) {
  // Below this the whole body is taken at once; above it the buffer doubles
  // with what has arrived.
  constexpr std::size_t first_chunk = 64 * 1024;
  std::vector<std::uint8_t> body;
  body.resize(std::min(length, first_chunk));
  std::size_t filled = 0;
  while (filled < length) {
    // Doubles only once the buffer is full: for 200000 bytes it holds 65536, then 131072, then
    // 200000. The span below is taken after this, since resizing can move the storage.
    if (filled == body.size()) body.resize(std::min(length, body.size() * 2));
    const std::span<std::uint8_t> free_part(body.data() + filled, body.size() - filled);
    CO_TRY(const std::size_t n, co_await stream.read_some(free_part));
    if (n == 0) co_return std::unexpected(DeviceLibraryError::socket(boost::asio::error::eof));
    filled += n;
  }
  co_return body;
}

boost::asio::awaitable<Result<void>> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    CO_TRY(const std::size_t n, co_await stream.write_some(bytes));
    if (n == 0) co_return std::unexpected(DeviceLibraryError::socket(boost::asio::error::broken_pipe));
    bytes = bytes.subspan(n);
  }
  co_return Result<void>{};
}

}  // namespace tethrix
