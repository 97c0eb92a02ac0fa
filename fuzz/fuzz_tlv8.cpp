// Decodes arbitrary bytes as a TLV8 item list in both readings. Whatever the
// pair set-up reading decodes must encode back to the same bytes, less a lone
// trailing byte. Whatever the Wi-Fi pairing reading decodes has no two
// neighbours of one type, holds no more value bytes than were given, and
// describes itself in one line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "device-protocol/remote_pairing/tlv8.h"

namespace {

void as_written(std::span<const std::uint8_t> bytes) {
  auto items = tethrix::decode_tlv8(bytes);
  if (!items) {
    (void)items.error().text();
    return;
  }
  const auto encoded = tethrix::encode_tlv8(*items);
  if (encoded.size() != bytes.size() && encoded.size() + 1 != bytes.size()) std::abort();
  if (!std::equal(encoded.begin(), encoded.end(), bytes.begin())) std::abort();
}

void joined(std::span<const std::uint8_t> bytes) {
  const auto items = tethrix::decode_tlv8_joined(bytes);
  if (!items) return;
  std::size_t held = 0;
  for (std::size_t i = 0; i < items->size(); ++i) {
    held += (*items)[i].value.size();
    if (i > 0 && (*items)[i].type == (*items)[i - 1].type) std::abort();
  }
  if (held > bytes.size()) std::abort();
  const std::string line = tethrix::describe_tlv8(*items);
  if (line.empty() || line.find('\n') != std::string::npos) std::abort();
  (void)tethrix::tlv8_state(*items);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  as_written(bytes);
  joined(bytes);
  return 0;
}
