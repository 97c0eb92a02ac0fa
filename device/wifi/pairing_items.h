#pragma once
// The item lists of Wi-Fi pairing messages: their writer, their reader
// (which, unlike the pair set-up codec's, joins neighbouring items of one
// type and takes any type), and the one-line description that trails and
// diagnostics show: item types and lengths, never values.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace device::wifi {

struct PairingItem {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> value;
  friend bool operator==(const PairingItem&, const PairingItem&) = default;
};

// The item types these messages use.
namespace pairing_type {
inline constexpr std::uint8_t identifier = 1;
inline constexpr std::uint8_t public_key = 3;
inline constexpr std::uint8_t encrypted_data = 5;
inline constexpr std::uint8_t state = 6;
inline constexpr std::uint8_t error = 7;
inline constexpr std::uint8_t signature = 10;
}  // namespace pairing_type

// Exactly the two items in order, each value cut into 255-byte pieces; an
// empty value is the type and 0.
std::vector<std::uint8_t> encode_pairing_tlv(std::uint8_t first_type, std::span<const std::uint8_t> first,
                                             std::uint8_t second_type, std::span<const std::uint8_t> second);

// "a pairing message ends in the middle of an item" or "a pairing message
// is shorter than its items say" for a list cut short.
std::expected<std::vector<PairingItem>, std::string> decode_pairing_tlv(std::span<const std::uint8_t> bytes);

const std::vector<std::uint8_t>* find_tlv_item(std::span<const PairingItem> items, std::uint8_t type);
bool has_error_item(std::span<const PairingItem> items);
// The first state item's byte when its value is exactly one byte.
std::optional<std::uint8_t> tlv_state(std::span<const PairingItem> items);

// "06=2 03:32 05:120": state and error items of one byte by value, every
// other item by length; "(empty)" for no item.
std::string describe_tlv_items(std::span<const PairingItem> items);
// The lines joined with ", "; "no pairing message" for none.
std::string join_pairing_trail(std::span<const std::string> trail);

}  // namespace device::wifi
