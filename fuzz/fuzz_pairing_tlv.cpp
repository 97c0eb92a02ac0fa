// Decodes arbitrary bytes with the Wi-Fi pairing item reader: whatever
// decodes has no two neighbours of one type, holds no more value bytes than
// were given, and describes itself in one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device/wifi/pairing_items.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace device::wifi;
  const auto items = decode_pairing_tlv(std::span<const std::uint8_t>(data, size));
  if (!items) return 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < items->size(); ++i) {
    bytes += (*items)[i].value.size();
    if (i > 0 && (*items)[i].type == (*items)[i - 1].type) std::abort();
  }
  if (bytes > size) std::abort();
  const std::string line = describe_tlv_items(*items);
  if (line.empty() || line.find('\n') != std::string::npos) std::abort();
  (void)tlv_state(*items);
  return 0;
}
