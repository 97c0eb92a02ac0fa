#pragma once
// The plan an agent gets from plan_changes and hands back to apply_plan:
// the phone, the read the ops were planned against, the ops, and a digest
// that this server process sealed over all of them. An agent can present a
// plan but never make or edit one.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/mcp/seal.h"
#include "core/ops.h"

namespace base {
struct JsonNode;
}

namespace app::mcp {

struct Plan {
  std::uint32_t plinkora_plan = 1;  // the format; 1 for every plan made here
  std::string udid;
  std::string fingerprint;  // of the read the ops were planned against
  bool demo = false;        // made by a server on the demo phone
  std::vector<core::Op> ops;
  std::string created_at;  // UTC, whole seconds: 2026-11-13T10:00:00Z
  std::string digest;
  friend bool operator==(const Plan&, const Plan&) = default;
};

// All seven members, no other, or the seven values as a list in the same
// order; the error is the JSON reader's description ("invalid type: string
// \"x\", expected struct Plan", "unknown field `note`, expected one of ...").
std::expected<Plan, std::string> read_plan(const nlohmann::json& value);
// The same, for a member already read into a tree (a tool's arguments).
std::expected<Plan, std::string> read_plan_node(const base::JsonNode& node);

// The compact JSON of plinkora_plan, udid, fingerprint, demo, ops and
// created_at in that order, each op in its canonical written form: the same
// plan always gives the same bytes, however its members were ordered.
std::string plan_signed_bytes(const Plan& plan);
// The plan as a JSON value (members sorted by name, as every structured
// result) and as compact text with its members in their declared order.
nlohmann::json plan_json(const Plan& plan);
std::string plan_text(const Plan& plan);

// A plan is valid for an hour after it was sealed.
inline constexpr std::int64_t plan_lifetime_ms = 3600 * 1000;

// The digest over `signed_bytes`, valid for plan_lifetime_ms from `now_ms`.
std::string seal_plan(const RequestSeal& seal, std::string_view signed_bytes, std::int64_t now_ms);

enum class PlanSeal { ok, expired, invalid };
// Whether `digest` was sealed here over exactly these bytes, as a plan, and
// is not past its expiry.
PlanSeal open_plan(const RequestSeal& seal, std::string_view digest, std::string_view signed_bytes,
                   std::int64_t now_ms);

// now + lifetime, saturating at the largest signed 64-bit count.
std::int64_t expiry_after(std::int64_t now_ms, std::int64_t lifetime_ms);

}  // namespace app::mcp
