#pragma once
// The arguments of preview_layout, read strictly: `device`, `plan`, `ops`,
// `fingerprint` and `page`, each optional (null counts as left out).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/mcp/tool_result.h"
#include "core/ops.h"

namespace app::mcp {

// A plan object as plan_changes hands it out. The preview writes nothing,
// so its digest is carried along unopened.
struct PlanArgument {
  std::uint32_t plinkora_plan = 1;
  std::string udid;
  std::string fingerprint;
  bool demo = false;
  std::vector<core::Op> ops;
  std::string created_at;
  std::string digest;
};

struct PreviewArguments {
  std::optional<std::string> device;
  std::optional<PlanArgument> plan;
  std::optional<std::vector<core::Op>> ops;
  std::optional<std::string> fingerprint;
  std::optional<std::uint64_t> page;
};

// A problem is invalid_arguments "The arguments are not valid: {}." with the
// reader's own description.
std::expected<PreviewArguments, ToolError> read_preview_arguments(const nlohmann::json& arguments);

}  // namespace app::mcp
