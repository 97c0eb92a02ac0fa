#pragma once
// A strict, typed JSON reader for the documents whose error texts are part
// of the system's behaviour (op lists, plan files, device records).
//
// Reading is two steps. First the text (or an already parsed nlohmann value)
// becomes a JsonNode tree that keeps every object member in document order,
// repeats included, and the byte offset where each value ends. Then typed
// readers walk the tree and report problems in the standard forms:
//   invalid type: map, expected a sequence
//   invalid value: integer `-1`, expected usize
//   unknown field `x`, expected `a` or `b`
//   missing field `x` / duplicate field `x`
//   unknown variant `x`, expected one of `a`, `b`, `c`
// Errors found in text carry a place, written " at line L column C" (the
// line and byte column of the last character of the offending value).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct JsonMember;

struct JsonNode {
  enum class Type { null, boolean, integer, unsigned_integer, real, string, array, object };
  static constexpr std::size_t no_offset = static_cast<std::size_t>(-1);

  Type type = Type::null;
  bool boolean = false;
  std::int64_t integer = 0;           // Type::integer (negative numbers)
  std::uint64_t unsigned_integer = 0; // Type::unsigned_integer
  double real = 0;
  std::string string;
  std::vector<JsonNode> elements;
  std::vector<JsonMember> members;    // document order, repeats kept
  // One past the last byte of the value in the text; no_offset when the
  // node did not come from text.
  std::size_t end = no_offset;

  bool is_object() const { return type == Type::object; }
  bool is_array() const { return type == Type::array; }
  bool is_null() const { return type == Type::null; }
  bool is_string() const { return type == Type::string; }
  // The last member with this key, or nullptr.
  const JsonNode* find(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  JsonNode value;
  std::size_t key_end = JsonNode::no_offset;  // one past the key's closing quote
};

struct JsonReadError {
  std::string message;
  std::size_t offset = JsonNode::no_offset;  // where to place it in the text
};

template <class T>
using JsonResult = std::expected<T, JsonReadError>;

// Containers nested deeper than this are refused, so hostile input cannot
// exhaust the stack of the recursive walks over the tree.
inline constexpr std::size_t max_json_depth = 512;

// Parses JSON text. A syntax error's message is the parser's own text,
// already naming its place.
JsonResult<JsonNode> parse_json_document(std::string_view text);
// Builds the tree of a parsed value (no offsets, no repeats).
JsonResult<JsonNode> json_node_from_value(const nlohmann::json& value);
// Converts back to a value; a repeated key keeps its last member.
nlohmann::json json_value_from_node(const JsonNode& node);

// The message, plus " at line L column C" when the error has a place in
// `text`.
std::string format_json_error(const JsonReadError& error, std::string_view text);
// The message alone, for errors found in parsed values.
inline std::string format_json_error(const JsonReadError& error) { return error.message; }

// "map", "sequence", "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"".
std::string describe_json(const JsonNode& node);
// "`a`" for one name, "`a` or `b`" for two, "one of `a`, `b`, `c`" beyond.
std::string expected_names(std::span<const std::string_view> names);

JsonReadError invalid_type(const JsonNode& found, std::string_view expected);
JsonReadError invalid_value(const JsonNode& found, std::string_view expected);
JsonReadError unknown_variant(std::string_view name, std::span<const std::string_view> variants,
                              std::size_t offset = JsonNode::no_offset);
JsonReadError unknown_field(std::string_view name, std::span<const std::string_view> fields,
                            std::size_t offset = JsonNode::no_offset);
JsonReadError missing_field(std::string_view name, std::size_t offset = JsonNode::no_offset);
JsonReadError duplicate_field(std::string_view name, std::size_t offset = JsonNode::no_offset);

// Leaf readers; `expected` names the wanted type in the error.
JsonResult<std::string> read_json_string(const JsonNode& node, std::string_view expected = "a string");
JsonResult<bool> read_json_bool(const JsonNode& node, std::string_view expected = "a boolean");
// A whole number from 0 to 2^64-1; a negative one is an invalid value.
JsonResult<std::uint64_t> read_json_u64(const JsonNode& node, std::string_view expected = "usize");
JsonResult<std::int64_t> read_json_i64(const JsonNode& node, std::string_view expected = "i64");
JsonResult<double> read_json_f64(const JsonNode& node, std::string_view expected = "f64");
// An array of strings; anything else is an invalid type ("a sequence"), as
// is an element that is not a string.
JsonResult<std::vector<std::string>> read_json_strings(const JsonNode& node);

struct JsonField {
  std::string_view name;
  bool required = true;
};

enum class UnknownFields { refuse, skip };

// Reads an object's members in document order, the way a derived record
// reader does: an unknown member is refused (or skipped), a repeated one is a
// duplicate, every other is handed to `read` with the index of its field;
// afterwards the first missing required field in declaration order is
// reported. `expected` names the record for the not-an-object error.
JsonResult<void> read_json_fields(const JsonNode& object, std::string_view expected, std::span<const JsonField> fields,
                                  UnknownFields unknown,
                                  const std::function<JsonResult<void>(std::size_t field, const JsonNode& value)>& read);

}  // namespace base
