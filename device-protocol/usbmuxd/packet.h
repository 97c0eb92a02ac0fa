#pragma once
// usbmuxd packets without any I/O. Every packet, both ways, is a 16-byte
// header of four unsigned 32-bit little-endian integers (the length of the
// whole packet, header included; the version, 1; the message type, 8 for a
// property list; the tag, echoed by the daemon) followed by a property list
// whose top value is a dictionary. Requests are written as XML; replies may
// be XML or binary.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device-protocol/error.h"
#include "plist/value.h"

namespace tethrix {

inline constexpr std::size_t usbmuxd_header_size = 16;
inline constexpr std::uint32_t usbmuxd_version = 1;
inline constexpr std::uint32_t usbmuxd_plist_message = 8;
// The header allows payloads up to 4 GiB - 17 read into one buffer; the
// largest honest reply (a device list or a pairing record) is a few KiB.
inline constexpr std::uint32_t max_usbmuxd_payload = 64u << 20;

struct UsbmuxdHeader {
  std::uint32_t length = 0;
  std::uint32_t version = 0;
  std::uint32_t message_type = 0;
  std::uint32_t tag = 0;
  friend bool operator==(const UsbmuxdHeader&, const UsbmuxdHeader&) = default;
};

// The header for a payload of `payload_size` bytes; IntegerOverflow when the
// packet length does not fit 32 bits.
Result<UsbmuxdHeader> usbmuxd_packet_header(std::size_t payload_size, std::uint32_t tag);
// The four header fields little-endian, then the payload.
std::vector<std::uint8_t> usbmuxd_packet_bytes(const UsbmuxdHeader& header, std::span<const std::uint8_t> payload);
// A whole request: `message` written as XML behind its header; Plist when a
// value cannot be written as XML that reads back.
Result<std::vector<std::uint8_t>> encode_usbmuxd_packet(const plist::Dictionary& message, std::uint32_t tag);

UsbmuxdHeader decode_usbmuxd_header(std::span<const std::uint8_t, usbmuxd_header_size> bytes);
// The payload length the header announces: a length below 17 (no payload)
// is Usbmuxd BadCommand; a payload over max_usbmuxd_payload is refused
// before anything is allocated. Version, type and tag are not checked.
Result<std::uint32_t> usbmuxd_payload_length(const UsbmuxdHeader& header);
// The payload as a dictionary; Plist when it is none.
Result<plist::Dictionary> decode_usbmuxd_payload(std::span<const std::uint8_t> payload);

}  // namespace tethrix
