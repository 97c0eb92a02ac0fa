#include "app/mcp/preview_arguments.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <limits>

#include "base/json_read.h"
#include "base/result.h"

namespace app::mcp {
namespace {

using base::JsonField;
using base::JsonNode;
using base::JsonResult;

constexpr std::string_view plan_record = "struct Plan";

constexpr std::array<JsonField, 7> plan_fields = {{
    {.name = "plinkora_plan"},
    {.name = "udid"},
    {.name = "fingerprint"},
    {.name = "demo"},
    {.name = "ops"},
    {.name = "created_at"},
    {.name = "digest"},
}};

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

JsonResult<void> read_plan_field(PlanArgument& plan, std::size_t field, const JsonNode& value) {
  switch (field) {
    case 0: {
      const std::uint64_t marker = TRY(base::read_json_u64(value, "u32"));
      if (marker > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(base::invalid_value(value, "u32"));
      plan.plinkora_plan = static_cast<std::uint32_t>(marker);
      return {};
    }
    case 1: plan.udid = TRY(base::read_json_string(value)); return {};
    case 2: plan.fingerprint = TRY(base::read_json_string(value)); return {};
    case 3: plan.demo = TRY(base::read_json_bool(value)); return {};
    case 4: plan.ops = TRY(read_ops(value)); return {};
    case 5: plan.created_at = TRY(base::read_json_string(value)); return {};
    default: plan.digest = TRY(base::read_json_string(value)); return {};
  }
}

// All seven members and no other, or the seven values as a list in order.
JsonResult<PlanArgument> read_plan(const JsonNode& node) {
  PlanArgument plan;
  if (node.is_array()) {
    if (node.elements.size() != plan_fields.size())
      return std::unexpected(base::JsonReadError{
          fmt::format("invalid length {}, expected {} with 7 elements", node.elements.size(), plan_record)});
    for (std::size_t i = 0; i < plan_fields.size(); ++i) TRY_VOID(read_plan_field(plan, i, node.elements[i]));
    return plan;
  }
  TRY_VOID(base::read_json_fields(node, plan_record, plan_fields, base::UnknownFields::refuse,
                             [&](std::size_t field, const JsonNode& value) { return read_plan_field(plan, field, value); }));
  return plan;
}

}  // namespace

std::expected<PreviewArguments, ToolError> read_preview_arguments(const nlohmann::json& arguments) {
  auto invalid = [](const base::JsonReadError& error) {
    return std::unexpected(invalid_arguments(fmt::format("The arguments are not valid: {}.", error.message)));
  };
  JsonResult<JsonNode> node = base::json_node_from_value(arguments.is_null() ? nlohmann::json::object() : arguments);
  if (!node) return invalid(node.error());
  PreviewArguments out;
  JsonResult<void> read = base::read_json_fields(
      *node, "an object of arguments", preview_fields, base::UnknownFields::refuse,
      [&](std::size_t field, const JsonNode& value) -> JsonResult<void> {
        if (value.is_null()) return {};
        switch (field) {
          case 0: out.device = TRY(base::read_json_string(value)); return {};
          case 1: out.plan = TRY(read_plan(value)); return {};
          case 2: out.ops = TRY(read_ops(value)); return {};
          case 3: out.fingerprint = TRY(base::read_json_string(value)); return {};
          default: out.page = TRY(base::read_json_u64(value)); return {};
        }
      });
  if (!read) return invalid(read.error());
  return out;
}

}  // namespace app::mcp
