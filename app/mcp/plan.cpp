/*
 * Reads plans from JSON, writes them back out, and seals and checks their digest. To issue a plan,
 * its fields are turned into bytes by plan_signed_bytes, seal_plan makes the digest from those,
 * and the digest is then stored in the plan. To accept one, read_plan checks only its shape; the
 * bytes must then be rebuilt from the parsed plan and passed to open_plan with the digest. Reading
 * and writing must therefore agree on every signed field.
 */
#include "app/mcp/plan.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <limits>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"

namespace app::mcp {
namespace {

using base::JsonNode;
using base::JsonResult;

// Sealed inside the digest and compared on opening, so that a seal made for another use does not
// pass as a plan.
constexpr std::string_view plan_purpose = "plan";
constexpr std::string_view expected_plan = "struct Plan";

// The values index the fields table below and the list form of a plan, so all three must keep the
// same order.
enum Field { plinkora_plan, udid, fingerprint, demo, ops, created_at, digest };

constexpr std::array<base::JsonField, 7> fields = {{
    {.name = "plinkora_plan"},
    {.name = "udid"},
    {.name = "fingerprint"},
    {.name = "demo"},
    {.name = "ops"},
    {.name = "created_at"},
    {.name = "digest"},
}};

JsonResult<void> read_member(Plan& plan, std::size_t field, const JsonNode& value) {
  switch (static_cast<Field>(field)) {
    case plinkora_plan: {
      const std::uint64_t n = TRY(base::read_json_u64(value, "u32"));
      // Read as 64 bits and then bounded, so 4294967296 is refused instead of being cut down to 0.
      if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(base::invalid_value(value, "u32"));
      plan.plinkora_plan = static_cast<std::uint32_t>(n);
      return {};
    }
    case udid:
      plan.udid = TRY(base::read_json_string(value));
      return {};
    case fingerprint:
      plan.fingerprint = TRY(base::read_json_string(value));
      return {};
    case demo:
      plan.demo = TRY(base::read_json_bool(value));
      return {};
    case ops: {
      // The ops go through core's own parser, which takes a JSON value, so the node is converted
      // back first. Its error is wrapped to match the other members' errors.
      auto parsed = core::parse_ops_from_value(base::json_value_from_node(value));
      if (!parsed) return std::unexpected(base::JsonReadError{parsed.error()});
      plan.ops = std::move(*parsed);
      return {};
    }
    case created_at:
      plan.created_at = TRY(base::read_json_string(value));
      return {};
    case digest:
      plan.digest = TRY(base::read_json_string(value));
      return {};
  }
  return {};
}

// The ordered type keeps members as inserted, and the digest covers these bytes: reordering,
// adding or renaming a member invalidates digests already handed out. The digest itself is absent,
// since it is computed from this.
nlohmann::ordered_json signed_object(const Plan& plan) {
  nlohmann::ordered_json written_ops = nlohmann::ordered_json::array();
  for (const core::Op& op : plan.ops) written_ops.push_back(op.to_json());
  nlohmann::ordered_json out;
  out["plinkora_plan"] = plan.plinkora_plan;
  out["udid"] = plan.udid;
  out["fingerprint"] = plan.fingerprint;
  out["demo"] = plan.demo;
  out["ops"] = std::move(written_ops);
  out["created_at"] = plan.created_at;
  return out;
}

}  // namespace

std::expected<Plan, std::string> read_plan(const nlohmann::json& value) {
  JsonResult<JsonNode> node = base::json_node_from_value(value);
  if (!node) return std::unexpected(node.error().message);
  return read_plan_node(*node);
}

// Both accepted forms end in read_member, so a member is checked alike in either.
std::expected<Plan, std::string> read_plan_node(const JsonNode& node) {
  Plan plan;
  if (node.is_array()) {
    // Checked first, because the loop below indexes the elements by field number.
    if (node.elements.size() != fields.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected {} with {} elements", node.elements.size(), expected_plan,
                      fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (auto read = read_member(plan, i, node.elements[i]); !read) return std::unexpected(read.error().message);
    return plan;
  }
  JsonResult<void> read = base::read_json_fields(
      node, expected_plan, fields, base::UnknownFields::refuse,
      [&](std::size_t field, const JsonNode& member) { return read_member(plan, field, member); });
  if (!read) return std::unexpected(read.error().message);
  return plan;
}

std::string plan_signed_bytes(const Plan& plan) { return base::compact_json(signed_object(plan)); }

// Sorted members put created_at first, so this form must not be used as the bytes to seal.
nlohmann::json plan_json(const Plan& plan) {
  return {{"plinkora_plan", plan.plinkora_plan}, {"udid", plan.udid},
          {"fingerprint", plan.fingerprint},     {"demo", plan.demo},
          {"ops", core::ops_to_json(plan.ops)},  {"created_at", plan.created_at},
          {"digest", plan.digest}};
}

std::string plan_text(const Plan& plan) {
  nlohmann::ordered_json out = signed_object(plan);
  out["digest"] = plan.digest;
  return base::compact_json(out);
}

std::int64_t expiry_after(std::int64_t now_ms, std::int64_t lifetime_ms) {
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  // Compares by subtracting from the maximum, since the sum itself could overflow. This needs a
  // lifetime that is not negative. A now_ms of 1000 with a lifetime of 3600000 gives 3601000.
  return now_ms > largest - lifetime_ms ? largest : now_ms + lifetime_ms;
}

std::string seal_plan(const RequestSeal& seal, std::string_view signed_bytes, std::int64_t now_ms) {
  return seal.seal_bound(signed_bytes, plan_purpose, expiry_after(now_ms, plan_lifetime_ms));
}

PlanSeal open_plan(const RequestSeal& seal, std::string_view digest, std::string_view signed_bytes,
                   std::int64_t now_ms) {
  std::expected<std::string, SealError> opened = seal.open_bound(signed_bytes, digest, now_ms);
  // Expiry is reported apart from the other failures, which all become invalid.
  if (!opened) return opened.error() == SealError::expired ? PlanSeal::expired : PlanSeal::invalid;
  // A confirmation's state carries a nonce here, never "plan".
  return *opened == plan_purpose ? PlanSeal::ok : PlanSeal::invalid;
}

}  // namespace app::mcp
