/*
 * Turns the JSON bodies of two requests into OpsBody and RestoreBody. decode_body parses the bytes
 * into nodes and hands the root to the reader for that type; a failure in either step becomes a
 * bad-request error worded by body_error. Each reader accepts an object with named fields or an
 * array with the same values in fixed order, and stops at the first value it cannot read.
 */
#include "app/views.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>

#include "base/json_read.h"
#include "base/result.h"

namespace app {

namespace {

// `text` must be the bytes that were parsed, since the error carries a place in them.
AppError body_error(const base::JsonReadError& error, std::string_view text) {
  return AppError::bad_request(
      fmt::format("The request body is not what this endpoint expects: {}.", base::format_json_error(error, text)));
}

// An array of three given to read_ops_body yields "invalid length 3, expected struct OpsBody with
// 2 elements", placed at the end of the array.
base::JsonReadError invalid_length(const base::JsonNode& node, std::string_view expected) {
  return base::JsonReadError{fmt::format("invalid length {}, expected {}", node.elements.size(), expected), node.end};
}

base::JsonResult<std::string> read_fingerprint(const base::JsonNode& node) { return base::read_json_string(node); }

// The core parser takes a JSON value, so the node is converted first. Its error is only a message,
// so the end of the whole operations node serves as the place.
base::JsonResult<std::vector<core::Op>> read_ops(const base::JsonNode& node) {
  auto ops = core::parse_ops_from_value(base::json_value_from_node(node));
  if (!ops) return std::unexpected(base::JsonReadError{std::move(ops.error()), node.end});
  return std::move(*ops);
}

base::JsonResult<std::optional<std::string>> read_optional_text(const base::JsonNode& node) {
  // An explicit null gives the same result as leaving the field out: no text.
  if (node.is_null()) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(base::read_json_string(node)));
}

base::JsonResult<OpsBody> read_ops_body(const base::JsonNode& node) {
  constexpr std::string_view expected = "struct OpsBody";
  OpsBody body;
  if (node.is_array()) {
    // The array form has no names to go by, so the fingerprint must come first and the operations
    // second.
    if (node.elements.size() != 2) return std::unexpected(invalid_length(node, "struct OpsBody with 2 elements"));
    body.fingerprint = TRY(read_fingerprint(node.elements[0]));
    body.ops = TRY(read_ops(node.elements[1]));
    return body;
  }
  // The order here sets the index the callback receives, 0 for the fingerprint and 1 for the
  // operations; reordering the table means changing the callback too. The flag says whether the
  // field is required.
  static constexpr std::array<base::JsonField, 2> fields{{{"fingerprint", true}, {"ops", true}}};
  TRY_VOID(base::read_json_fields(node, expected, fields, base::UnknownFields::refuse,
                                  [&](std::size_t field, const base::JsonNode& value) -> base::JsonResult<void> {
                                    if (field == 0)
                                      body.fingerprint = TRY(read_fingerprint(value));
                                    else
                                      body.ops = TRY(read_ops(value));
                                    return {};
                                  }));
  return body;
}

base::JsonResult<RestoreBody> read_restore_body(const base::JsonNode& node) {
  constexpr std::string_view expected = "struct RestoreBody";
  RestoreBody body;
  if (node.is_array()) {
    // One element leaves the fingerprint unset, as does a null in second place; an empty array or
    // three elements are refused.
    if (node.elements.empty() || node.elements.size() > 2)
      return std::unexpected(invalid_length(node, "struct RestoreBody with 1 or 2 elements"));
    body.backup_id = TRY(base::read_json_string(node.elements[0]));
    if (node.elements.size() == 2) body.fingerprint = TRY(read_optional_text(node.elements[1]));
    return body;
  }
  // Only the backup id is required. The callback below relies on this order as well.
  static constexpr std::array<base::JsonField, 2> fields{{{"backup_id", true}, {"fingerprint", false}}};
  TRY_VOID(base::read_json_fields(node, expected, fields, base::UnknownFields::refuse,
                                  [&](std::size_t field, const base::JsonNode& value) -> base::JsonResult<void> {
                                    if (field == 0)
                                      body.backup_id = TRY(base::read_json_string(value));
                                    else
                                      body.fingerprint = TRY(read_optional_text(value));
                                    return {};
                                  }));
  return body;
}

// Body is deduced from the reader passed in, so each public function only has to name its reader.
// The reader runs only on a document that parsed as JSON.
template <class Body>
std::expected<Body, AppError> decode_body(std::string_view bytes,
                                          base::JsonResult<Body> (*read_body)(const base::JsonNode&)) {
  auto document = base::parse_json_document(bytes);
  if (!document) return std::unexpected(body_error(document.error(), bytes));
  auto body = read_body(*document);
  if (!body) return std::unexpected(body_error(body.error(), bytes));
  return std::move(*body);
}

}  // namespace

std::expected<OpsBody, AppError> decode_ops_body(std::string_view bytes) { return decode_body(bytes, read_ops_body); }

std::expected<RestoreBody, AppError> decode_restore_body(std::string_view bytes) {
  return decode_body(bytes, read_restore_body);
}

}  // namespace app
