// Reads arbitrary text as an XML property list. Whatever reads must write
// and read back the same (dates to whole seconds, as XML keeps them), and
// survive the binary form and the JSON digest; any crash, leak or undefined
// behaviour is a bug.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plist/codec.h"
#include "plist/plist_json.h"

namespace {

plist::Value floor_dates(const plist::Value& v) {
  if (auto d = v.as_date()) return plist::Date{std::floor(d->seconds)};
  if (const auto* a = v.as_array()) {
    plist::Array out;
    for (const auto& e : *a) out.push_back(floor_dates(e));
    return out;
  }
  if (const auto* d = v.as_dict()) {
    plist::Dictionary out;
    for (const auto& [k, e] : *d) out.set(k, floor_dates(e));
    return out;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = plist::parse_xml(text);
  if (!value) {
    if (value.error().message.empty()) std::abort();
    return 0;
  }
  const std::string xml = plist::write_xml(*value);
  const auto again = plist::parse_xml(xml);
  if (!again || !(*again == floor_dates(*value))) std::abort();
  if (plist::write_xml(*again) != xml) std::abort();
  const auto binary = plist::parse_binary(plist::write_binary(*value));
  if (!binary || !(*binary == *value)) std::abort();
  (void)plist::entry_digest(*value);
  return 0;
}
