/*
 * Turns JSON text or a parsed value into a JsonNode tree and reads typed values out of that tree.
 * For text, the parser pulls characters through an iterator that publishes its position in a
 * shared cursor, and the SAX handler reads that cursor at each event to record where the value
 * ended. Those offsets travel from the node into the errors of the typed readers, and
 * format_json_error turns them into a line and column, so it needs the same text that was parsed.
 * Trees built from values have no offsets, and their errors are the message alone.
 */
#include "base/json_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "base/result.h"

namespace base {
namespace {

// An input iterator that publishes how far the parser has read, so the SAX
// handler knows where each value ends. nlohmann's lexer reads one character
// beyond a number before giving it back, which the handler corrects for.
class TrackingIterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  // Copies of the iterator share one cursor, so the position is published whichever copy the
  // parser advances. After a step it points one past the last character read.
  TrackingIterator& operator++() {
    ++p_;
    *cursor_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }

private:
  const char* p_;
  const char** cursor_;
};

// Builds the tree from parser events without recursion. Open containers wait on `stack_`, and a
// finished value goes into the one on top or, when none is open, becomes the root. A handler that
// returns false stops the parse.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
  TreeBuilder(std::string_view text, const char** cursor) : text_(text), cursor_(cursor) {}

  bool null() override { return leaf(JsonNode{}, consumed()); }
  bool boolean(bool v) override {
    JsonNode n;
    n.type = JsonNode::Type::boolean;
    n.boolean = v;
    return leaf(std::move(n), consumed());
  }
  // The lexer reports a number here only when it is written with a minus sign; the others arrive
  // as unsigned, or as floating point when they do not fit 64 bits. 18446744073709551616 therefore
  // becomes a real.
  bool number_integer(number_integer_t v) override {
    JsonNode n;
    n.type = JsonNode::Type::integer;
    n.integer = v;
    return leaf(std::move(n), number_end());
  }
  bool number_unsigned(number_unsigned_t v) override {
    JsonNode n;
    n.type = JsonNode::Type::unsigned_integer;
    n.unsigned_integer = v;
    return leaf(std::move(n), number_end());
  }
  bool number_float(number_float_t v, const string_t&) override {
    JsonNode n;
    n.type = JsonNode::Type::real;
    n.real = v;
    return leaf(std::move(n), number_end());
  }
  bool string(string_t& v) override {
    JsonNode n;
    n.type = JsonNode::Type::string;
    n.string = std::move(v);
    return leaf(std::move(n), consumed());
  }
  bool binary(binary_t&) override { return false; }  // JSON text has no binary values
  bool start_object(std::size_t) override { return open(JsonNode::Type::object); }
  // The member is added with a null value as soon as its key is read; `place` fills in the value
  // later. A repeated key simply adds another member, which is how read_json_fields can notice it.
  bool key(string_t& k) override {
    JsonMember m;
    m.key = std::move(k);
    m.key_end = consumed();
    stack_.back().members.push_back(std::move(m));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonNode::Type::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    if (auto at = what.find("] "); !what.empty() && what.front() == '[' && at != std::string_view::npos)
      what.remove_prefix(at + 2);
    error_ = std::string(what);
    return false;
  }

  // The error has no offset because a syntax message already names its place, and a second one
  // would be appended otherwise. Moves the tree out, so it can be called only once, on an rvalue.
  JsonResult<JsonNode> result() && {
    if (!error_.empty()) return std::unexpected(JsonReadError{error_, JsonNode::no_offset});
    return std::move(root_);
  }

private:
  std::size_t consumed() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }
  // In `[12,3]` the lexer has read the comma when 12 is reported: 4 bytes are consumed, the last
  // is no number character, and the end becomes 3. For the text `12` the last byte is a digit and
  // the end stays 2.
  std::size_t number_end() const {
    std::size_t end = consumed();
    // The lexer has read the character after the number, unless the text
    // ended with the number.
    if (end > 0) {
      const char last = text_[end - 1];
      // In valid JSON a number is followed by white space, a comma or a closing bracket, so none
      // of these characters can be the one read ahead. In `1-` the end would be one too far, but
      // that text fails on the next token.
      const bool part_of_number = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' ||
                                  last == '+' || last == '-';
      if (!part_of_number) --end;
    }
    return end;
  }

  bool leaf(JsonNode node, std::size_t end) {
    node.end = end;
    return place(std::move(node));
  }

  // For an object the last member is the one whose key was just read, so `key` must have run
  // before its value arrives. The parser's event order guarantees this.
  bool place(JsonNode node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return true;
    }
    JsonNode& parent = stack_.back();
    if (parent.type == JsonNode::Type::array)
      parent.elements.push_back(std::move(node));
    else
      parent.members.back().value = std::move(node);
    return true;
  }

  // The check comes before the push, so 512 open containers are allowed and the 513th is refused.
  // The new node is not linked to its parent until it is closed.
  bool open(JsonNode::Type type) {
    if (stack_.size() >= max_json_depth) {
      error_ = fmt::format("nesting deeper than {} levels", max_json_depth);
      return false;
    }
    JsonNode n;
    n.type = type;
    stack_.push_back(std::move(n));
    return true;
  }

  // The node must leave the stack before it is placed; otherwise it would be its own parent. The
  // cursor stands just past the closing bracket, which gives the container's end.
  bool close() {
    JsonNode node = std::move(stack_.back());
    stack_.pop_back();
    node.end = consumed();
    return place(std::move(node));
  }

  std::string_view text_;
  const char** cursor_;
  std::vector<JsonNode> stack_;
  JsonNode root_;
  std::string error_;
};

// Gives the same node types as parsing text would. `depth` is the number of containers around `v`,
// starting at 0, so the limit allows 512 levels here as well.
JsonResult<JsonNode> from_value(const nlohmann::json& v, std::size_t depth) {
  using T = nlohmann::json::value_t;
  JsonNode n;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      break;
    case T::boolean:
      n.type = JsonNode::Type::boolean;
      n.boolean = v.get<bool>();
      break;
    case T::number_integer:
      // A value built in code can hold 5 as a signed integer, while parsed text yields it
      // unsigned. Turning non-negative numbers into unsigned ones keeps Type::integer for
      // negatives, which read_json_u64 relies on when it refuses that type.
      if (v.get<std::int64_t>() >= 0) {
        n.type = JsonNode::Type::unsigned_integer;
        n.unsigned_integer = v.get<std::uint64_t>();
      } else {
        n.type = JsonNode::Type::integer;
        n.integer = v.get<std::int64_t>();
      }
      break;
    case T::number_unsigned:
      n.type = JsonNode::Type::unsigned_integer;
      n.unsigned_integer = v.get<std::uint64_t>();
      break;
    case T::number_float:
      n.type = JsonNode::Type::real;
      n.real = v.get<double>();
      break;
    case T::string:
      n.type = JsonNode::Type::string;
      n.string = v.get<std::string>();
      break;
    // JSON has no binary type, so binary data becomes an array of its bytes as numbers and takes
    // up one level of depth like an ordinary array.
    case T::binary:
    case T::array:
      if (depth >= max_json_depth)
        return std::unexpected(JsonReadError{fmt::format("nesting deeper than {} levels", max_json_depth)});
      n.type = JsonNode::Type::array;
      if (v.is_binary()) {
        for (auto b : v.get_binary()) {
          JsonNode e;
          e.type = JsonNode::Type::unsigned_integer;
          e.unsigned_integer = b;
          n.elements.push_back(std::move(e));
        }
      } else {
        for (const auto& e : v) {
          auto converted = from_value(e, depth + 1);
          if (!converted) return converted;
          n.elements.push_back(std::move(*converted));
        }
      }
      break;
    case T::object:
      if (depth >= max_json_depth)
        return std::unexpected(JsonReadError{fmt::format("nesting deeper than {} levels", max_json_depth)});
      n.type = JsonNode::Type::object;
      // Members come in the value's own key order, which is sorted, and not in the order of a
      // document. Their `key_end` stays no_offset.
      for (auto it = v.begin(); it != v.end(); ++it) {
        n.members.push_back(JsonMember{it.key(), TRY(from_value(it.value(), depth + 1))});
      }
      break;
  }
  return n;
}

}  // namespace

// Searching from the back makes a repeated key resolve to its last member, as json_value_from_node
// does. The pointer refers into `members` and is valid only while that vector is unchanged. A node
// that is no object has no members and gives nullptr.
const JsonNode* JsonNode::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

// The cursor lives here because the iterators and the builder both point to it. The finished tree
// owns its strings, so `text` need not outlive the call.
JsonResult<JsonNode> parse_json_document(std::string_view text) {
  const char* cursor = text.data();
  TreeBuilder builder(text, &cursor);
  // The last argument makes the parse strict: anything but white space after the first value is an
  // error. The returned flag is not needed, since a failed parse leaves its message in the
  // builder.
  nlohmann::json::sax_parse(TrackingIterator(text.data(), &cursor), TrackingIterator(text.data() + text.size(), &cursor),
                            &builder, nlohmann::json::input_format_t::json, true);
  return std::move(builder).result();
}

JsonResult<JsonNode> json_node_from_value(const nlohmann::json& value) { return from_value(value, 0); }

// Recurses once per level, so its stack use follows the tree's depth; trees from the two builders
// above stay within max_json_depth.
nlohmann::json json_value_from_node(const JsonNode& node) {
  switch (node.type) {
    case JsonNode::Type::null: return nullptr;
    case JsonNode::Type::boolean: return node.boolean;
    case JsonNode::Type::integer: return node.integer;
    case JsonNode::Type::unsigned_integer: return node.unsigned_integer;
    case JsonNode::Type::real: return node.real;
    case JsonNode::Type::string: return node.string;
    case JsonNode::Type::array: {
      // Starting from an explicit array, and below from an explicit object, keeps an empty
      // container from turning into null.
      auto out = nlohmann::json::array();
      for (const auto& e : node.elements) out.push_back(json_value_from_node(e));
      return out;
    }
    case JsonNode::Type::object: {
      auto out = nlohmann::json::object();
      for (const auto& m : node.members) out[m.key] = json_value_from_node(m.value);
      return out;
    }
  }
  return nullptr;
}

// An offset beyond the text cannot belong to it, so the message is then returned without a place.
std::string format_json_error(const JsonReadError& error, std::string_view text) {
  if (error.offset == JsonNode::no_offset || error.offset > text.size()) return error.message;
  const std::string_view before = text.substr(0, error.offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  const std::size_t column = error.offset - line_start;
  return fmt::format("{} at line {} column {}", error.message, line, column);
}

std::string describe_json(const JsonNode& node) {
  switch (node.type) {
    case JsonNode::Type::null: return "null";
    case JsonNode::Type::boolean: return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
    case JsonNode::Type::integer: return fmt::format("integer `{}`", node.integer);
    case JsonNode::Type::unsigned_integer: return fmt::format("integer `{}`", node.unsigned_integer);
    case JsonNode::Type::real: return fmt::format("floating point `{}`", format_real(node.real));
    case JsonNode::Type::string: {
      // The found text is quoted the way a debug print quotes it.
      std::string quoted;
      append_json_string(quoted, node.string);
      return "string " + quoted;
    }
    case JsonNode::Type::array: return "sequence";
    case JsonNode::Type::object: return "map";
  }
  return "value";
}

std::string expected_names(std::span<const std::string_view> names) {
  switch (names.size()) {
    // unknown_variant and unknown_field handle an empty list themselves and do not reach this
    // wording.
    case 0: return "nothing";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

// For a value of the wrong kind; invalid_value is for the right kind with a number out of range.
// Both place the error at the end of the found value.
JsonReadError invalid_type(const JsonNode& found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", describe_json(found), expected), found.end};
}

JsonReadError invalid_value(const JsonNode& found, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", describe_json(found), expected), found.end};
}

JsonReadError unknown_variant(std::string_view name, std::span<const std::string_view> variants, std::size_t offset) {
  if (variants.empty()) return {fmt::format("unknown variant `{}`, there are no variants", name), offset};
  return {fmt::format("unknown variant `{}`, expected {}", name, expected_names(variants)), offset};
}

JsonReadError unknown_field(std::string_view name, std::span<const std::string_view> fields, std::size_t offset) {
  if (fields.empty()) return {fmt::format("unknown field `{}`, there are no fields", name), offset};
  return {fmt::format("unknown field `{}`, expected {}", name, expected_names(fields)), offset};
}

JsonReadError missing_field(std::string_view name, std::size_t offset) {
  return {fmt::format("missing field `{}`", name), offset};
}

JsonReadError duplicate_field(std::string_view name, std::size_t offset) {
  return {fmt::format("duplicate field `{}`", name), offset};
}

JsonResult<std::string> read_json_string(const JsonNode& node, std::string_view expected) {
  if (node.type != JsonNode::Type::string) return std::unexpected(invalid_type(node, expected));
  return node.string;
}

JsonResult<std::vector<std::string>> read_json_strings(const JsonNode& node) {
  if (!node.is_array()) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(node.elements.size());
  for (const JsonNode& element : node.elements) {
    // A wrong element is reported at its own end, not at the end of the array.
    out.push_back(TRY(read_json_string(element)));
  }
  return out;
}

JsonResult<bool> read_json_bool(const JsonNode& node, std::string_view expected) {
  if (node.type != JsonNode::Type::boolean) return std::unexpected(invalid_type(node, expected));
  return node.boolean;
}

JsonResult<std::uint64_t> read_json_u64(const JsonNode& node, std::string_view expected) {
  if (node.type == JsonNode::Type::unsigned_integer) return node.unsigned_integer;
  // This type holds negative numbers, so the kind is right and only the range is wrong: -1 gives
  // "invalid value", whereas 1.5 gives "invalid type".
  if (node.type == JsonNode::Type::integer) return std::unexpected(invalid_value(node, expected));
  return std::unexpected(invalid_type(node, expected));
}

JsonResult<std::int64_t> read_json_i64(const JsonNode& node, std::string_view expected) {
  if (node.type == JsonNode::Type::integer) return node.integer;
  if (node.type == JsonNode::Type::unsigned_integer) {
    // Compared as unsigned, before the cast: 9223372036854775807 passes, and 9223372036854775808
    // is refused instead of turning negative.
    if (node.unsigned_integer > static_cast<std::uint64_t>(INT64_MAX))
      return std::unexpected(invalid_value(node, expected));
    return static_cast<std::int64_t>(node.unsigned_integer);
  }
  return std::unexpected(invalid_type(node, expected));
}

JsonResult<double> read_json_f64(const JsonNode& node, std::string_view expected) {
  switch (node.type) {
    case JsonNode::Type::real: return node.real;
    // Whole numbers are accepted as well, so 5 reads like 5.0. Beyond 2^53 in size they may be
    // rounded to the nearest double.
    case JsonNode::Type::integer: return static_cast<double>(node.integer);
    case JsonNode::Type::unsigned_integer: return static_cast<double>(node.unsigned_integer);
    default: return std::unexpected(invalid_type(node, expected));
  }
}

// Stops at the first error, by which time `read` may already have handled earlier members, so a
// caller that stores values directly can be left with a partly filled record. An optional field
// that is absent causes no call, so its default must be set beforehand.
JsonResult<void> read_json_fields(const JsonNode& object, std::string_view expected, std::span<const JsonField> fields,
                                  UnknownFields unknown,
                                  const std::function<JsonResult<void>(std::size_t, const JsonNode&)>& read) {
  if (!object.is_object()) return std::unexpected(invalid_type(object, expected));
  std::vector<bool> seen(fields.size(), false);
  std::vector<std::string_view> names;
  names.reserve(fields.size());
  for (const auto& f : fields) names.push_back(f.name);

  for (const auto& member : object.members) {
    const auto it = std::find(names.begin(), names.end(), member.key);
    if (it == names.end()) {
      // Skipped members are not tracked, so a repeated unknown key is no duplicate.
      if (unknown == UnknownFields::skip) continue;
      return std::unexpected(unknown_field(member.key, names, member.key_end));
    }
    const auto index = static_cast<std::size_t>(it - names.begin());
    // Checked before `read`, so a field is handed over at most once. In `{"a":1,"a":2}` the first
    // value is read and the second key is reported, placed at its closing quote.
    if (seen[index]) return std::unexpected(duplicate_field(member.key, member.key_end));
    seen[index] = true;
    if (auto r = read(index, member.value); !r) return r;
  }
  // Runs only after all members were accepted, so a bad value is reported ahead of a missing
  // field. The place is the object's closing brace, since an absent member has none of its own.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) return std::unexpected(missing_field(fields[i].name, object.end));
  return {};
}

}  // namespace base
