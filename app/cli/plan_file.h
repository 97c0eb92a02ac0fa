#pragma once
// The command line's plan file: what `plan --out` saves and `apply` reads.
// The MCP server's plan object has the same required members and a
// `digest`, so an agent's plan saved to a file reads as a plan file too;
// only the digest's presence counts here, it is not checked.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ops.h"

namespace app {

struct PlanFile {
  // Written as 1; any unsigned 32-bit value is accepted on reading.
  std::uint32_t plinkora_plan = 1;
  std::string udid;
  std::string fingerprint;  // of the read the plan was made against
  bool demo = false;
  std::string created_at;  // UTC, whole seconds, such as 2026-11-13T10:00:00Z; not used
  std::vector<core::Op> ops;
  std::vector<std::string> changes;  // the plan's change sentences; not used
  // Never written; present in a plan an agent made through the MCP server.
  std::optional<std::string> digest;

  bool from_agent() const { return digest.has_value(); }
  friend bool operator==(const PlanFile&, const PlanFile&) = default;
};

// The members plinkora_plan, udid, fingerprint, demo, created_at, ops and
// changes in that order; never the digest.
nlohmann::ordered_json to_json(const PlanFile& plan);
// The file's bytes: pretty JSON and "\n".
std::string plan_file_text(const PlanFile& plan);

// Reads a plan file strictly: plinkora_plan, udid, fingerprint, created_at
// and ops are required, a known member given twice is refused, other
// members are ignored. The error describes the problem and, for problems
// found in the text, ends with " at line L column C" counted in the whole
// file (the op list's own problems included).
std::expected<PlanFile, std::string> parse_plan_file(std::string_view text);

// Why an ops file gave no list of ops.
struct OpsFileError {
  enum class Kind { not_json, not_ops };
  Kind kind = Kind::not_ops;
  std::string reason;  // the JSON reader's text, with the place in the file
};

// An ops file: a list of ops, or an object whose "ops" member is one (a
// missing member counts as null, which is not a list).
std::expected<std::vector<core::Op>, OpsFileError> parse_ops_file(std::string_view text);

}  // namespace app
