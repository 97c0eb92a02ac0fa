// Reads arbitrary bytes as a binary property list. Whatever reads must write
// and read back the same, and survive the XML writer and the JSON digest;
// any crash, leak, runaway allocation or undefined behaviour is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "plist/codec.h"
#include "plist/plist_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = plist::parse_binary(std::span(data, size));
  if (!value) {
    if (value.error().message.empty()) std::abort();
    return 0;
  }
  const auto bytes = plist::write_binary(*value);
  const auto again = plist::parse_binary(bytes);
  if (!again || !(*again == *value)) std::abort();
  if (plist::write_binary(*again) != bytes) std::abort();
  (void)plist::write_xml(*value);
  (void)plist::write_xml_checked(*value);
  (void)plist::entry_digest(*value);
  return 0;
}
