// Strict argument reading for the tools whose members are not all text.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "app/mcp/tools_writes.h"
#include "base/json_read.h"

namespace app::mcp {

// Checks names and presence, and leaves each value to the caller's read function, which gets the
// field's position in fields. Values may already have been stored when a later one fails, so the
// caller must drop them on an error.
ToolOutcome<void> read_arguments(const nlohmann::json& arguments, std::span<const ArgumentField> fields,
                                 const std::function<std::expected<void, std::string>(std::size_t field,
                                                                                      const base::JsonNode& value)>& read) {
  auto invalid = [](std::string_view message) {
    return std::unexpected(invalid_arguments(fmt::format("The arguments are not valid: {}.", message)));
  };
  base::JsonResult<base::JsonNode> node = base::json_node_from_value(arguments);
  if (!node) return invalid(node.error().message);
  std::vector<base::JsonField> json_fields;
  // Declared optional to the JSON reader even when required, because that reader would take a null
  // as present. The check after reading uses given instead: {"a": null} with a required "a" is
  // reported as a missing field.
  for (const ArgumentField& field : fields) json_fields.push_back({.name = field.name, .required = false});
  std::vector<bool> given(fields.size(), false);
  base::JsonResult<void> done = base::read_json_fields(
      *node, "an object of arguments", json_fields, base::UnknownFields::refuse,
      [&](std::size_t field, const base::JsonNode& value) -> base::JsonResult<void> {
        if (value.is_null()) return {};
        given[field] = true;
        // The caller's plain message becomes a reader error, so it ends up in the same sentence as
        // the other argument errors.
        if (auto r = read(field, value); !r) return std::unexpected(base::JsonReadError{r.error()});
        return {};
      });
  if (!done) return invalid(done.error().message);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !given[i]) return invalid(base::missing_field(fields[i].name).message);
  return {};
}

}  // namespace app::mcp
