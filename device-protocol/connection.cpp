#include "device-protocol/connection.h"

#include <array>
#include <vector>

#include "device-protocol/plist_frame.h"

namespace tethrix {

boost::asio::awaitable<Result<void>> send_plist(DeviceConnection& connection, plist::Dictionary message) {
  ByteStream* stream = connection.stream();
  if (!stream) co_return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NoEstablishedConnection));
  CO_TRY(const std::vector<std::uint8_t> frame, encode_plist_frame(message));
  CO_TRY_VOID(co_await write_all(*stream, frame));
  CO_TRY_VOID(co_await stream->flush());
  co_return Result<void>{};
}

boost::asio::awaitable<Result<plist::Dictionary>> read_plist(DeviceConnection& connection) {
  ByteStream* stream = connection.stream();
  if (!stream) co_return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NoEstablishedConnection));
  std::array<std::uint8_t, plist_frame_header_size> header{};
  CO_TRY_VOID(co_await read_exact(*stream, header));
  CO_TRY(const std::uint32_t length, decode_plist_frame_length(header));
  CO_TRY(const std::vector<std::uint8_t> body, co_await read_growing(*stream, length));
  co_return decode_plist_reply(body);
}

}  // namespace tethrix
