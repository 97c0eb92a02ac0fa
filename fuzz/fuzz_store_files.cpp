// The readers of the store's JSON files (sidecars, the pending-write marker,
// the device memory) on arbitrary bytes: an error value or a record, and a
// record written back reads as itself.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_read.h"
#include "base/json_write.h"
#include "core/backups.h"
#include "core/device_memory.h"
#include "core/pending_write.h"


namespace {

template <class T, class Read>
void round_trip(const base::JsonNode& node, Read read) {
  auto first = read(node);
  if (!first) return;
  const std::string text = base::pretty_json(core::to_json(*first));
  auto again = base::parse_json_document(text);
  if (!again) std::abort();
  auto second = read(*again);
  if (!second || !(*second == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto node = base::parse_json_document(text);
  if (!node) return 0;
  round_trip<core::Sidecar>(*node, core::read_sidecar_json);
  round_trip<core::PendingWrite>(*node, core::read_pending_write_json);
  round_trip<core::DeviceMemory>(*node, core::read_device_memory_json);
  return 0;
}
