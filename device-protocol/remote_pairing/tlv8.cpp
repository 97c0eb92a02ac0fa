/*
 * Turns TLV8 items into bytes and back, and offers the small lookups a pairing step needs. Both
 * decoders run scan_tlv8 with their own callback and then map its outcome to a result, differing
 * in which types they take, whether neighbours are merged and how they treat a leftover byte. For
 * writing, append_tlv8_split cuts long values into items that encode_tlv8 can then lay out. The
 * functions keep no state between calls.
 */
#include "device-protocol/remote_pairing/tlv8.h"

#include <algorithm>
#include <cassert>

#include <fmt/format.h>

namespace tethrix {
namespace {

// The highest type number of the protocol's table, and the one beyond it
// that marks a separator.
constexpr std::uint8_t last_table_type = 29;
constexpr std::uint8_t separator_type = 255;

RemotePairingError tlv_error(RemotePairingError::Kind kind, std::uint8_t number = 0) {
  return RemotePairingError{.kind = kind, .number = number};
}

}  // namespace

std::vector<std::uint8_t> encode_tlv8(std::span<const Tlv8Item> items) {
  std::vector<std::uint8_t> out;
  for (const Tlv8Item& item : items) {
    // The length is a single byte: 256 would be cast to 0, and a reader would take the value's
    // bytes for further items.
    assert(item.value.size() <= 255);
    out.push_back(item.type);
    out.push_back(static_cast<std::uint8_t>(item.value.size()));
    out.insert(out.end(), item.value.begin(), item.value.end());
  }
  return out;
}

Result<std::vector<Tlv8Item>> decode_tlv8(std::span<const std::uint8_t> bytes) {
  std::vector<Tlv8Item> items;
  std::uint8_t unknown = 0;
  const Tlv8Scan scan = scan_tlv8(bytes, [&](std::uint8_t type, std::span<const std::uint8_t> value) {
    // Types 30 to 254 stop the scan. This is the callback's one false return, so `stopped` below
    // means that `unknown` has been set.
    if (type > last_table_type && type != separator_type) {
      unknown = type;
      return false;
    }
    items.emplace_back(type, std::vector<std::uint8_t>(value.begin(), value.end()));
    return true;
  });
  switch (scan) {
    case Tlv8Scan::overrun:
      return std::unexpected(DeviceLibraryError(tlv_error(RemotePairingError::Kind::MalformedTlv)));
    case Tlv8Scan::stopped:
      return std::unexpected(DeviceLibraryError(tlv_error(RemotePairingError::Kind::UnknownTlv, unknown)));
    case Tlv8Scan::complete:
    case Tlv8Scan::lone_byte: break;
  }
  return items;
}

std::expected<std::vector<Tlv8Item>, std::string> decode_tlv8_joined(std::span<const std::uint8_t> bytes) {
  std::vector<Tlv8Item> items;
  const Tlv8Scan scan = scan_tlv8(bytes, [&](std::uint8_t type, std::span<const std::uint8_t> value) {
    // Only direct neighbours merge: types 3, 3, 6, 3 come out as three items, 3, 6 and 3. The
    // writer must put another type between two values of one type that are to stay apart.
    if (!items.empty() && items.back().type == type) {
      items.back().value.insert(items.back().value.end(), value.begin(), value.end());
    } else {
      items.emplace_back(type, std::vector<std::uint8_t>(value.begin(), value.end()));
    }
    return true;
  });
  switch (scan) {
    case Tlv8Scan::lone_byte: return std::unexpected("a pairing message ends in the middle of an item");
    case Tlv8Scan::overrun: return std::unexpected("a pairing message is shorter than its items say");
    case Tlv8Scan::complete:
    case Tlv8Scan::stopped: break;
  }
  return items;
}

// 600 bytes with a chunk of 255 give items of 255, 255 and 90 bytes. The loop tests at its end so
// that an empty value still yields its one item. A chunk of 0 would never advance `p`.
void append_tlv8_split(std::vector<Tlv8Item>& items, Tlv8Type type, std::span<const std::uint8_t> value,
                       std::size_t chunk) {
  assert(chunk > 0 && chunk <= 255);
  std::size_t p = 0;
  do {
    const std::size_t n = std::min(chunk, value.size() - p);
    items.emplace_back(type, std::vector<std::uint8_t>(value.begin() + static_cast<std::ptrdiff_t>(p),
                                                       value.begin() + static_cast<std::ptrdiff_t>(p + n)));
    p += n;
  } while (p < value.size());
}

// Unlike decode_tlv8_joined, this gathers items of the type even when others lie between them. An
// empty result can mean either no such item or only empty ones.
std::vector<std::uint8_t> join_tlv8(std::span<const Tlv8Item> items, Tlv8Type type) {
  std::vector<std::uint8_t> out;
  for (const Tlv8Item& item : items) {
    if (item.is(type)) out.insert(out.end(), item.value.begin(), item.value.end());
  }
  return out;
}

// The pointer refers into the caller's items and is valid only as long as they are. For a split
// value it finds just the first piece.
const Tlv8Item* find_tlv8(std::span<const Tlv8Item> items, Tlv8Type type) {
  for (const Tlv8Item& item : items) {
    if (item.is(type)) return &item;
  }
  return nullptr;
}

std::optional<std::uint8_t> tlv8_state(std::span<const Tlv8Item> items) {
  const Tlv8Item* state = find_tlv8(items, Tlv8Type::State);
  if (!state || state->value.size() != 1) return std::nullopt;
  return state->value.front();
}

std::string describe_tlv8(std::span<const Tlv8Item> items) {
  if (items.empty()) return "(empty)";
  std::string out;
  for (const Tlv8Item& item : items) {
    if (!out.empty()) out += ' ';
    // The sign tells the two forms apart: "06=2" is a State whose value is 2, "06:2" a State item
    // two bytes long. Types print in hex, values and lengths in decimal.
    const bool by_value = (item.is(Tlv8Type::State) || item.is(Tlv8Type::Error)) && item.value.size() == 1;
    out += by_value ? fmt::format("{:02x}={}", item.type, item.value.front())
                    : fmt::format("{:02x}:{}", item.type, item.value.size());
  }
  return out;
}

}  // namespace tethrix
