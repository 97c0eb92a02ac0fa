// Reads arbitrary text with both XML paths: whatever the quick path reads,
// the expat reader must read as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plist/xml_reader_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto quick = plist::internal::parse_xml_fast(text);
  if (!quick) return 0;
  const auto expat = plist::internal::parse_xml_expat(text);
  if (!expat || !(*expat == *quick)) std::abort();
  return 0;
}
