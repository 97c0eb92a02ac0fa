/*
 * Turns pairs of values into the bytes of a pairing message, and received bytes back into a list
 * of typed items. A length takes one byte, so writing splits a long value into pieces of the same
 * type, and reading joins neighbouring pieces again. The lookups search the decoded list, and the
 * text functions render it for diagnostics. Nothing is kept between calls.
 */
#include "device/wifi/pairing_items.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "device-protocol/remote_pairing/tlv8.h"

namespace device::wifi {
namespace {

constexpr std::size_t piece_size = 255;

void append_item(std::vector<std::uint8_t>& out, std::uint8_t type, std::span<const std::uint8_t> value) {
  // The loop below writes nothing for an empty value, so without this branch the item would be
  // absent from the message.
  if (value.empty()) {
    out.push_back(type);
    out.push_back(0);
    return;
  }
  // A 300-byte value gives pieces of 255 and 45 bytes, 304 bytes with their headers; 510 bytes
  // give two full pieces and no empty one after them.
  for (std::size_t p = 0; p < value.size(); p += piece_size) {
    const std::size_t n = std::min(piece_size, value.size() - p);
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(p),
               value.begin() + static_cast<std::ptrdiff_t>(p + n));
  }
}

}  // namespace

std::vector<std::uint8_t> encode_pairing_tlv(std::uint8_t first_type, std::span<const std::uint8_t> first,
                                             std::uint8_t second_type, std::span<const std::uint8_t> second) {
  std::vector<std::uint8_t> out;
  append_item(out, first_type, first);
  append_item(out, second_type, second);
  return out;
}

std::expected<std::vector<PairingItem>, std::string> decode_pairing_tlv(std::span<const std::uint8_t> bytes) {
  std::vector<PairingItem> items;
  const tethrix::Tlv8Scan scan = tethrix::scan_tlv8(bytes, [&](std::uint8_t type, std::span<const std::uint8_t> value) {
    // Only the last item is compared, so a type that returns after another type starts a new item,
    // while two separate items of one type side by side come out as one.
    if (!items.empty() && items.back().type == type) {
      items.back().value.insert(items.back().value.end(), value.begin(), value.end());
    } else {
      items.push_back(PairingItem{.type = type, .value = {value.begin(), value.end()}});
    }
    return true;
  });
  // A list cut short drops the items gathered so far.
  switch (scan) {
    case tethrix::Tlv8Scan::lone_byte: return std::unexpected("a pairing message ends in the middle of an item");
    case tethrix::Tlv8Scan::overrun: return std::unexpected("a pairing message is shorter than its items say");
    case tethrix::Tlv8Scan::complete:
    case tethrix::Tlv8Scan::stopped: break;
  }
  return items;
}

// The pointer leads into the caller's items and holds only while they stay unchanged. With a
// repeated type the first item wins.
const std::vector<std::uint8_t>* find_tlv_item(std::span<const PairingItem> items, std::uint8_t type) {
  for (const PairingItem& item : items) {
    if (item.type == type) return &item.value;
  }
  return nullptr;
}

bool has_error_item(std::span<const PairingItem> items) {
  return find_tlv_item(items, pairing_type::error) != nullptr;
}

std::optional<std::uint8_t> tlv_state(std::span<const PairingItem> items) {
  const std::vector<std::uint8_t>* state = find_tlv_item(items, pairing_type::state);
  if (!state || state->size() != 1) return std::nullopt;
  return state->front();
}

std::string describe_tlv_items(std::span<const PairingItem> items) {
  if (items.empty()) return "(empty)";
  std::string out;
  for (const PairingItem& item : items) {
    if (!out.empty()) out += ' ';
    // A one-byte error of 2 prints as 07=2, but a two-byte error prints its length, 07:2.
    const bool by_value = (item.type == pairing_type::state || item.type == pairing_type::error) &&
                          item.value.size() == 1;
    out += by_value ? fmt::format("{:02x}={}", item.type, item.value.front())
                    : fmt::format("{:02x}:{}", item.type, item.value.size());
  }
  return out;
}

std::string join_pairing_trail(std::span<const std::string> trail) {
  if (trail.empty()) return "no pairing message";
  return fmt::format("{}", fmt::join(trail, ", "));
}

}  // namespace device::wifi
