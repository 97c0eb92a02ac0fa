/*
 * Writes a plan as JSON text, reads it back, and reads op lists from files of their own. Both
 * readers first parse the text into a tree of nodes; an op list inside an object then goes through
 * read_ops as raw text, because the op reader does its own parsing and reports places in what it
 * is given. parse_plan_file fills a PlanFile member by member and returns it only when every step
 * has succeeded.
 */
#include "app/cli/plan_file.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"

namespace app {
namespace {

using base::JsonField;
using base::JsonNode;
using base::JsonReadError;
using base::JsonResult;

// The order must match the `fields` table below: parse_plan_file casts an index into that table
// straight to a Field, so a member moved in one list alone would be stored in the wrong place.
enum Field { plinkora_plan, udid, fingerprint, demo, created_at, ops, changes, digest };

constexpr std::array<JsonField, 8> fields = {{
    {.name = "plinkora_plan", .required = true},
    {.name = "udid", .required = true},
    {.name = "fingerprint", .required = true},
    {.name = "demo", .required = false},
    {.name = "created_at", .required = true},
    {.name = "ops", .required = true},
    {.name = "changes", .required = false},
    {.name = "digest", .required = false},
}};

// Reads 64 bits first and then checks the range, so that 4294967296 is refused instead of wrapping
// round to 0.
JsonResult<std::uint32_t> read_u32(const JsonNode& node) {
  const std::uint64_t n = TRY(base::read_json_u64(node, "u32"));
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(base::invalid_value(node, "u32"));
  return static_cast<std::uint32_t>(n);
}

// Where the member's value starts: after its key, the colon and white space.
std::size_t value_start(std::string_view text, std::size_t key_end) {
  std::size_t at = key_end;
  // The document has already parsed, so only one colon can stand here and the loop needs no check
  // of the grammar.
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r' || text[at] == ':'))
    ++at;
  return at;
}

// The op list is read by the op reader from the whole text with everything
// outside the list blanked (line breaks kept), so that its errors name lines
// and columns of the file itself.
JsonResult<std::vector<core::Op>> read_ops(std::string_view text, const base::JsonMember& member) {
  const std::size_t begin = value_start(text, member.key_end);
  const std::size_t end = member.value.end;
  // For `{"ops": [1]}` the list spans offsets 8 to 10, so the masked text is eight spaces, `[1]`
  // and one space: the same length, with each byte of the list where it was.
  std::string masked(text.size(), ' ');
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || (i >= begin && i < end)) masked[i] = text[i];
  auto parsed = core::parse_ops_from_slice(masked);
  // The op reader's message already names its place, so the error carries no offset of its own.
  if (!parsed) return std::unexpected(JsonReadError{parsed.error(), JsonNode::no_offset});
  return std::move(*parsed);
}

}  // namespace

nlohmann::ordered_json to_json(const PlanFile& plan) {
  nlohmann::ordered_json ops = nlohmann::ordered_json::array();
  for (const core::Op& op : plan.ops) ops.push_back(op.to_json());
  // An ordered_json keeps the order of insertion, so these assignments fix the order of the
  // members in the file.
  nlohmann::ordered_json out;
  out["plinkora_plan"] = plan.plinkora_plan;
  out["udid"] = plan.udid;
  out["fingerprint"] = plan.fingerprint;
  out["demo"] = plan.demo;
  out["created_at"] = plan.created_at;
  out["ops"] = std::move(ops);
  out["changes"] = plan.changes;
  return out;
}

std::expected<std::vector<core::Op>, OpsFileError> parse_ops_file(std::string_view text) {
  auto root = base::parse_json_document(text);
  if (!root)
    return std::unexpected(OpsFileError{OpsFileError::Kind::not_json, base::format_json_error(root.error(), text)});
  auto not_ops = [](std::string reason) { return std::unexpected(OpsFileError{OpsFileError::Kind::not_ops, reason}); };
  // Anything but an object goes to the op reader whole, which accepts a list and words the error
  // for the rest.
  if (!root->is_object()) {
    auto ops = core::parse_ops_from_slice(text);
    if (!ops) return not_ops(ops.error());
    return std::move(*ops);
  }
  // As a generic JSON object reads it: a repeated member keeps its last value.
  const base::JsonMember* member = nullptr;
  for (const base::JsonMember& m : root->members)
    if (m.key == "ops") member = &m;
  if (!member) {
    auto ops = core::parse_ops_from_value(nullptr);
    if (!ops) return not_ops(ops.error());
    return std::move(*ops);
  }
  auto ops = read_ops(text, *member);
  if (!ops) return not_ops(ops.error().message);
  return std::move(*ops);
}

std::string plan_file_text(const PlanFile& plan) { return base::pretty_json(to_json(plan)) + "\n"; }

std::expected<PlanFile, std::string> parse_plan_file(std::string_view text) {
  auto root = base::parse_json_document(text);
  if (!root) return std::unexpected(base::format_json_error(root.error(), text));

  // Optional members that the file leaves out keep the defaults: demo false, no changes, no
  // digest.
  PlanFile plan;
  auto read = [&](std::size_t field, const JsonNode& value) -> JsonResult<void> {
    switch (static_cast<Field>(field)) {
      case plinkora_plan:
        plan.plinkora_plan = TRY(read_u32(value));
        return {};
      case udid:
      case fingerprint:
      case created_at:
      case digest: {
        // The four text members share one read; `field` then picks where the string goes.
        std::string s = TRY(base::read_json_string(value));
        if (field == udid) plan.udid = std::move(s);
        if (field == fingerprint) plan.fingerprint = std::move(s);
        if (field == created_at) plan.created_at = std::move(s);
        if (field == digest) plan.digest = std::move(s);
        return {};
      }
      case demo:
        plan.demo = TRY(base::read_json_bool(value));
        return {};
      case ops: {
        // The callback sees the value only; its member (for the key's place)
        // is the one that holds this very node.
        const base::JsonMember* member = nullptr;
        // Compares addresses, not contents, so `value` must be a reference into the tree of
        // `root`; a copy would match no member and leave the pointer null.
        for (const base::JsonMember& m : root->members)
          if (&m.value == &value) member = &m;
        plan.ops = TRY(read_ops(text, *member));
        return {};
      }
      case changes:
        plan.changes = TRY(base::read_json_strings(value));
        return {};
    }
    // No index of the table gets here, since all eight have a case above.
    return {};
  };
  auto done = base::read_json_fields(*root, "struct PlanFile", fields, base::UnknownFields::skip, read);
  if (!done) return std::unexpected(base::format_json_error(done.error(), text));
  return plan;
}

}  // namespace app
