#include "device-protocol/stream.h"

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

boost::asio::awaitable<Result<void>> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    CO_TRY(const std::size_t n, co_await stream.write_some(bytes));
    if (n == 0) co_return std::unexpected(DeviceLibraryError::socket(boost::asio::error::broken_pipe));
    bytes = bytes.subspan(n);
  }
  co_return Result<void>{};
}

}  // namespace tethrix
