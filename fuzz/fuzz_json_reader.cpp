// Parses arbitrary text as a JSON document and walks it with the typed
// readers; any crash, leak or undefined behaviour is a bug.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_read.h"

namespace {

void walk(const base::JsonNode& node) {
  (void)base::describe_json(node);
  (void)base::read_json_u64(node);
  (void)base::read_json_string(node);
  for (const auto& e : node.elements) walk(e);
  for (const auto& m : node.members) walk(m.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = base::parse_json_document(text);
  if (doc) {
    walk(*doc);
    static constexpr base::JsonField fields[] = {{"op"}, {"item", false}};
    (void)base::read_json_fields(*doc, "struct", fields, base::UnknownFields::refuse,
                                 [](std::size_t, const base::JsonNode&) -> base::JsonResult<void> { return {}; });
    auto back = base::json_node_from_value(base::json_value_from_node(*doc));
    (void)back;
  } else {
    (void)base::format_json_error(doc.error(), text);
  }
  return 0;
}
