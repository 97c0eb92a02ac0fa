// Decodes arbitrary bytes as one OPACK value. Anything that decodes and has
// an OPACK form must survive an encode and decode unchanged (NaN aside,
// which equals nothing).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device-protocol/remote_pairing/opack.h"

namespace {

bool has_nan(const plist::Value& v) {
  if (const auto r = v.as_real()) return std::isnan(*r);
  if (const auto* a = v.as_array()) {
    for (const auto& e : *a) {
      if (has_nan(e)) return true;
    }
  }
  if (const auto* d = v.as_dict()) {
    for (const auto& [k, e] : *d) {
      if (has_nan(e)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tethrix;
  auto value = opack_decode(std::span<const std::uint8_t>(data, size));
  if (!value) return 0;
  const auto encoded = opack_encode(*value);
  if (!encoded) return 0;
  const auto again = opack_decode(*encoded);
  if (!again) std::abort();
  if (!has_nan(*value) && !(*again == *value)) std::abort();
  return 0;
}
