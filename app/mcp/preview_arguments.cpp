/*
 * Reads the tool's arguments through a table of five known fields and a callback that picks the
 * reader by the field's position. The small readers bring core's and the plan reader's errors into
 * the one error type that TRY passes on, so a failure ends in the same invalid_arguments wording
 * whichever layer found it.
 */
#include "app/mcp/preview_arguments.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

#include "base/json_read.h"
#include "base/result.h"

namespace app::mcp {
namespace {

using base::JsonField;
using base::JsonNode;
using base::JsonResult;

// The order is part of the logic: read_preview_arguments switches on the index in this table, so
// moving or inserting a row means renumbering its cases.
constexpr std::array<JsonField, 5> preview_fields = {{
    {.name = "device", .required = false},
    {.name = "plan", .required = false},
    {.name = "ops", .required = false},
    {.name = "fingerprint", .required = false},
    {.name = "page", .required = false},
}};

JsonResult<std::vector<core::Op>> read_ops(const JsonNode& node) {
  auto ops = core::parse_ops_from_value(base::json_value_from_node(node));
  if (!ops) return std::unexpected(base::JsonReadError{ops.error()});
  return std::move(*ops);
}

JsonResult<Plan> read_plan_argument(const JsonNode& node) {
  auto plan = read_plan_node(node);
  if (!plan) return std::unexpected(base::JsonReadError{std::move(plan).error()});
  return std::move(*plan);
}

}  // namespace

std::expected<PreviewArguments, ToolError> read_preview_arguments(const nlohmann::json& arguments) {
  auto invalid = [](const base::JsonReadError& error) {
    return std::unexpected(invalid_arguments(fmt::format("The arguments are not valid: {}.", error.message)));
  };
  // A null value reads as an empty object, which gives a result with no field set.
  JsonResult<JsonNode> node = base::json_node_from_value(arguments.is_null() ? nlohmann::json::object() : arguments);
  if (!node) return invalid(node.error());
  PreviewArguments out;
  JsonResult<void> read = base::read_json_fields(
      *node, "an object of arguments", preview_fields, base::UnknownFields::refuse,
      [&](std::size_t field, const JsonNode& value) -> JsonResult<void> {
        // Comes before the switch, so a null of any field leaves its optional empty instead of
        // failing the type check.
        if (value.is_null()) return {};
        switch (field) {
          case 0: out.device = TRY(base::read_json_string(value)); return {};
          case 1: out.plan = TRY(read_plan_argument(value)); return {};
          case 2: out.ops = TRY(read_ops(value)); return {};
          case 3: out.fingerprint = TRY(base::read_json_string(value)); return {};
          // Index 4, page. A new field placed after it would land here too unless it gets its own
          // case.
          default: out.page = TRY(base::read_json_u64(value)); return {};
        }
      });
  if (!read) return invalid(read.error());
  return out;
}

}  // namespace app::mcp
