#pragma once
// TLV8: the flat item list that carries every step of remote pairing. Each
// item is a type byte, a length byte and up to 255 value bytes; there is no
// header, count or terminator, and order matters. Values longer than one item
// are split by their writer into consecutive items of one type and joined by
// their reader. Two readings: the pair set-up codec's (items as written) and
// the Wi-Fi pairing messages' (neighbours of one type joined); one writer.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device-protocol/error.h"

namespace tethrix {

enum class Tlv8Type : std::uint8_t {
  Method = 0,
  Identifier = 1,
  Salt = 2,
  PublicKey = 3,
  Proof = 4,
  EncryptedData = 5,
  State = 6,
  Error = 7,
  Signature = 10,
  Info = 17,
};

struct Tlv8Item {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> value;

  Tlv8Item() = default;
  Tlv8Item(std::uint8_t type, std::vector<std::uint8_t> value) : type(type), value(std::move(value)) {}
  Tlv8Item(Tlv8Type type, std::vector<std::uint8_t> value)
      : type(static_cast<std::uint8_t>(type)), value(std::move(value)) {}

  bool is(Tlv8Type t) const { return type == static_cast<std::uint8_t>(t); }
  friend bool operator==(const Tlv8Item&, const Tlv8Item&) = default;
};

// The byte reader under every item rule: calls item(type, value) for each
// whole item in order until the bytes end, a single byte is left over
// (lone_byte), an item's length runs past the end (overrun, before `item`
// sees its type) or `item` returns false (stopped).
enum class Tlv8Scan { complete, lone_byte, overrun, stopped };

template <class F>
Tlv8Scan scan_tlv8(std::span<const std::uint8_t> bytes, F&& item) {
  std::size_t p = 0;
  while (p < bytes.size()) {
    if (bytes.size() - p < 2) return Tlv8Scan::lone_byte;
    const std::uint8_t type = bytes[p];
    const std::size_t length = bytes[p + 1];
    if (bytes.size() - p - 2 < length) return Tlv8Scan::overrun;
    if (!item(type, bytes.subspan(p + 2, length))) return Tlv8Scan::stopped;
    p += 2 + length;
  }
  return Tlv8Scan::complete;
}

// Writes the items in order. Every value must be at most 255 bytes (asserted:
// the writers split long values themselves).
std::vector<std::uint8_t> encode_tlv8(std::span<const Tlv8Item> items);

// Reads every item. A length running past the end is MalformedTlv (checked
// before the type); a type outside 0-29 and 255 is UnknownTlv. A lone
// trailing byte is ignored. Nothing of the items before a bad one is kept.
Result<std::vector<Tlv8Item>> decode_tlv8(std::span<const std::uint8_t> bytes);

// The Wi-Fi pairing messages' reading: neighbouring items of one type are
// joined into one (an empty item between two of its type included), any
// type is taken, and the bytes must end on an item's end: "a pairing message
// ends in the middle of an item" for a lone byte left over, "a pairing
// message is shorter than its items say" for a length past the end.
std::expected<std::vector<Tlv8Item>, std::string> decode_tlv8_joined(std::span<const std::uint8_t> bytes);

// Items of `type` split at `chunk` bytes; an empty value gives one empty item.
void append_tlv8_split(std::vector<Tlv8Item>& items, Tlv8Type type, std::span<const std::uint8_t> value,
                       std::size_t chunk);
// The values of every item of `type`, appended in order.
std::vector<std::uint8_t> join_tlv8(std::span<const Tlv8Item> items, Tlv8Type type);
// The first item of `type`, or nullptr.
const Tlv8Item* find_tlv8(std::span<const Tlv8Item> items, Tlv8Type type);
// The first State item's byte when its value is exactly one byte.
std::optional<std::uint8_t> tlv8_state(std::span<const Tlv8Item> items);

// "06=2 03:32 05:120", the one line that trails and diagnostics show: state
// and error items of one byte by value, every other item by length, never
// a value; "(empty)" for no item.
std::string describe_tlv8(std::span<const Tlv8Item> items);

}  // namespace tethrix
