#include "device-protocol/remote_pairing/tlv8.h"

#include <algorithm>
#include <cassert>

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

std::vector<std::uint8_t> join_tlv8(std::span<const Tlv8Item> items, Tlv8Type type) {
  std::vector<std::uint8_t> out;
  for (const Tlv8Item& item : items) {
    if (item.is(type)) out.insert(out.end(), item.value.begin(), item.value.end());
  }
  return out;
}

const Tlv8Item* find_tlv8(std::span<const Tlv8Item> items, Tlv8Type type) {
  for (const Tlv8Item& item : items) {
    if (item.is(type)) return &item;
  }
  return nullptr;
}

}  // namespace tethrix
