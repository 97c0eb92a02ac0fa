// Decodes arbitrary bytes as a TLV8 item list; whatever decodes must encode
// back to the same bytes, less a lone trailing byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device-protocol/remote_pairing/tlv8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tethrix;
  const std::span<const std::uint8_t> bytes(data, size);
  auto items = decode_tlv8(bytes);
  if (!items) {
    (void)items.error().text();
    return 0;
  }
  const auto encoded = encode_tlv8(*items);
  if (encoded.size() != size && encoded.size() + 1 != size) std::abort();
  if (!std::equal(encoded.begin(), encoded.end(), bytes.begin())) std::abort();
  return 0;
}
