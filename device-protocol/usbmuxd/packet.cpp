/*
 * Builds outgoing usbmuxd packets and takes incoming ones apart, in memory. A request goes through
 * encode_usbmuxd_packet, which writes the XML first because the header needs its size. For a
 * reply, the 16 header bytes are decoded first, usbmuxd_payload_length then says how many bytes
 * follow, and those bytes go to decode_usbmuxd_payload. Failures come back as DeviceLibraryError
 * values, and nothing is kept between calls.
 */
#include "device-protocol/usbmuxd/packet.h"

#include <limits>
#include <string>

#include <fmt/format.h>

#include "plist/codec.h"

namespace tethrix {
namespace {

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 24));
}

// Reads four bytes unconditionally, so the span must hold at least that many. Each byte is widened
// before its shift; a plain byte would become a signed int, and shifting it by 24 could reach the
// sign bit.
std::uint32_t get_le32(std::span<const std::uint8_t> b) {
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

}  // namespace

Result<UsbmuxdHeader> usbmuxd_packet_header(std::size_t payload_size, std::uint32_t tag) {
  // Subtracting from the maximum avoids a sum that could wrap where size_t is 32 bits. The largest
  // payload accepted is 4294967279 bytes; one of 100 bytes gives length 116.
  if (payload_size > std::numeric_limits<std::uint32_t>::max() - usbmuxd_header_size) {
    return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::IntegerOverflow));
  }
  return UsbmuxdHeader{.length = static_cast<std::uint32_t>(payload_size + usbmuxd_header_size),
                       .version = usbmuxd_version,
                       .message_type = usbmuxd_plist_message,
                       .tag = tag};
}

std::vector<std::uint8_t> usbmuxd_packet_bytes(const UsbmuxdHeader& header, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(usbmuxd_header_size + payload.size());
  put_le32(out, header.length);
  put_le32(out, header.version);
  put_le32(out, header.message_type);
  put_le32(out, header.tag);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<std::vector<std::uint8_t>> encode_usbmuxd_packet(const plist::Dictionary& message, std::uint32_t tag) {
  auto written = plist::write_xml_checked(plist::Value(message));
  if (!written) return std::unexpected(DeviceLibraryError::plist(std::move(written).error()));
  const std::string& xml = *written;
  const UsbmuxdHeader header = TRY(usbmuxd_packet_header(xml.size(), tag));
  return usbmuxd_packet_bytes(header, {reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()});
}

UsbmuxdHeader decode_usbmuxd_header(std::span<const std::uint8_t, usbmuxd_header_size> bytes) {
  return UsbmuxdHeader{.length = get_le32(bytes.subspan(0, 4)),
                       .version = get_le32(bytes.subspan(4, 4)),
                       .message_type = get_le32(bytes.subspan(8, 4)),
                       .tag = get_le32(bytes.subspan(12, 4))};
}

Result<std::uint32_t> usbmuxd_payload_length(const UsbmuxdHeader& header) {
  // This check also keeps the subtraction below from wrapping: length 16 is refused, 17 gives a
  // payload of 1.
  if (header.length <= usbmuxd_header_size) {
    return std::unexpected(DeviceLibraryError(UsbmuxdError{UsbmuxdError::Kind::BadCommand}));
  }
  const std::uint32_t payload = header.length - static_cast<std::uint32_t>(usbmuxd_header_size);
  if (payload > max_usbmuxd_payload) {
    return std::unexpected(DeviceLibraryError::unexpected_response(
        fmt::format("usbmuxd reply of {} bytes is over the limit of {} bytes", payload, max_usbmuxd_payload)));
  }
  return payload;
}

Result<plist::Dictionary> decode_usbmuxd_payload(std::span<const std::uint8_t> payload) {
  auto value = plist::parse_plist(payload);
  if (!value) return std::unexpected(DeviceLibraryError::plist(std::move(value).error()));
  const plist::Dictionary* dict = value->as_dict();
  if (!dict) {
    return std::unexpected(DeviceLibraryError::plist(
        plist::PlistError{"the usbmuxd reply is " + std::string(plist::type_name(*value)) + ", not a dictionary"}));
  }
  // The dictionary is copied out because dict points into value, which ends with this call.
  return *dict;
}

}  // namespace tethrix
