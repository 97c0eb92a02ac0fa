#pragma once
// The arguments of preview_layout, read strictly: `device`, `plan`, `ops`,
// `fingerprint` and `page`, each optional (null counts as left out).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/mcp/plan.h"
#include "app/mcp/tool_result.h"
#include "core/ops.h"

namespace app::mcp {

struct PreviewArguments {
  std::optional<std::string> device;
  // Read as the writes tools read it. The preview writes nothing, so its
  // digest is carried along unopened.
  std::optional<Plan> plan;
  std::optional<std::vector<core::Op>> ops;
  std::optional<std::string> fingerprint;
  std::optional<std::uint64_t> page;
};

// A problem is invalid_arguments "The arguments are not valid: {}." with the
// reader's own description.
std::expected<PreviewArguments, ToolError> read_preview_arguments(const nlohmann::json& arguments);

}  // namespace app::mcp
