/*
 * Moves property-list dictionaries over a phone connection as length-prefixed frames. Sending
 * encodes the whole frame before the first byte goes out; reading takes the fixed-size header,
 * gets the body length from it, then reads and parses the body. Both directions use the
 * connection's one stream, and a failing step ends the coroutine with that step's error.
 */
#include "device-protocol/connection.h"

#include <array>
#include <vector>

#include "device-protocol/plist_frame.h"
#include "plist/codec.h"

namespace tethrix {

boost::asio::awaitable<Result<void>> send_plist(DeviceConnection& connection, plist::Dictionary message) {
  ByteStream* stream = connection.stream();
  if (!stream) co_return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NoEstablishedConnection));
  CO_TRY(const std::vector<std::uint8_t> frame, encode_plist_frame(message));
  CO_TRY_VOID(co_await write_all(*stream, frame));
  CO_TRY_VOID(co_await stream->flush());
  co_return Result<void>{};
}

// The frame is fully consumed before check_reply_error looks at it.
boost::asio::awaitable<Result<plist::Dictionary>> read_plist(DeviceConnection& connection) {
  CO_TRY(plist::Dictionary reply, co_await read_plist_unchecked(connection));
  co_return check_reply_error(std::move(reply));
}

boost::asio::awaitable<Result<plist::Dictionary>> read_plist_unchecked(DeviceConnection& connection) {
  ByteStream* stream = connection.stream();
  if (!stream) co_return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NoEstablishedConnection));
  std::array<std::uint8_t, plist_frame_header_size> header{};
  CO_TRY_VOID(co_await read_exact(*stream, header));
  CO_TRY(const std::uint32_t length, decode_plist_frame_length(header));
  CO_TRY(const std::vector<std::uint8_t> body, co_await read_growing(*stream, length));
  auto value = plist::parse_plist(body);
  if (!value) co_return std::unexpected(DeviceLibraryError::plist(std::move(value).error()));
  // Points into `value`, which must therefore live until the dictionary is moved out below.
  plist::Dictionary* dict = value->as_dict_mut();
  if (!dict) {
    co_return std::unexpected(DeviceLibraryError::plist(
        plist::PlistError{"the message is " + std::string(plist::type_name(*value)) + ", not a dictionary"}));
  }
  co_return std::move(*dict);
}

}  // namespace tethrix
