// Reads arbitrary text as an op list. Whatever reads must write back to a
// canonical form that reads as the same ops and writes the same bytes, and
// must apply (or fail as a value) on a small layout with folders and widgets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/ops.h"
#include "core/payload.h"

namespace {

const core::Layout& sample_layout() {
  static const core::Layout layout = [] {
    using plist::Array;
    using plist::Dictionary;
    const Dictionary folder{{"displayName", "Work"},
                            {"listType", "folder"},
                            {"iconLists", Array{Array{plist::Value("x")}, Array{}}}};
    const Dictionary widget{{"elementType", "widget"}, {"displayIdentifier", "W"}, {"gridSize", "small"}};
    const Dictionary clip{{"displayIdentifier", "clip"}, {"webClipURL", "https://example.com/"}};
    return *core::parse_icon_state(
        Array{Array{plist::Value("a"), plist::Value("b")}, Array{folder, widget, clip}, Array{}});
  }();
  return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ops = core::parse_ops_from_slice(text);
  if (!ops) return 0;
  const std::string canonical = core::serialize_ops(*ops, base::JsonStyle::compact);
  auto again = core::parse_ops_from_slice(canonical);
  if (!again || *again != *ops) __builtin_trap();
  if (core::serialize_ops(*again, base::JsonStyle::compact) != canonical) __builtin_trap();
  auto from_value = core::parse_ops_from_value(core::ops_to_json(*ops));
  if (!from_value || *from_value != *ops) __builtin_trap();
  (void)core::apply_ops(sample_layout(), *ops);
  return 0;
}
