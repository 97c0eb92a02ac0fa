/*
 * Cuts a byte stream into lines, decodes and sorts JSON-RPC messages, and builds the lines to
 * send. FrameReader holds an unfinished line between feed calls until its newline or finish comes.
 * A line over the limit is not kept whole: its frame carries only the two ends, and
 * oversized_request_id searches those for the id. For other lines, decode_line yields the JSON
 * value that classify then takes as a request, a notification or a response.
 */
#include "app/mcp/json_rpc.h"

#include <nlohmann/json.hpp>

#include <cctype>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/text.h"

namespace app::mcp {

// One call may complete several lines or none. A part without a newline stays in line_, or in the
// kept ends, for the next call to continue.
void FrameReader::feed(std::string_view bytes, std::vector<Frame>& out) {
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::string_view part = bytes.substr(0, newline);
    if (oversized_) {
      keep_ends(part);
    } else if (line_.size() + part.size() > limit_) {
      // A line of exactly limit_ bytes still fits. With a limit of 100, 90 bytes held and 20
      // arriving switch to oversized: the held bytes go through keep_ends first so that head_ gets
      // the true start, then the memory is released.
      oversized_ = true;
      keep_ends(line_);
      keep_ends(part);
      line_.clear();
      line_.shrink_to_fit();
    } else {
      line_.append(part);
    }
    if (newline == std::string_view::npos) return;
    end_line(out);
    bytes.remove_prefix(newline + 1);
  }
}

// The last line may lack its newline. With nothing pending, end_line adds no frame.
void FrameReader::finish(std::vector<Frame>& out) { end_line(out); }

// With 4 bytes kept, "abcdef" and then "gh" leave "abcd" in head_ and "efgh" in tail_. tail_ is
// cut after each part, so it stays bounded however long the line is.
void FrameReader::keep_ends(std::string_view part) {
  constexpr std::size_t kept = oversized_kept_bytes;
  if (head_.size() < kept) head_.append(part.substr(0, kept - head_.size()));
  tail_.append(part.size() > kept ? part.substr(part.size() - kept) : part);
  if (tail_.size() > kept) tail_.erase(0, tail_.size() - kept);
}

void FrameReader::end_line(std::vector<Frame>& out) {
  if (oversized_) {
    // Only the tail can hold the carriage return of a CRLF ending that matters to the search from
    // the end.
    if (!tail_.empty() && tail_.back() == '\r') tail_.pop_back();
    out.push_back(Frame{.kind = Frame::Kind::oversized, .text = std::move(head_), .tail = std::move(tail_)});
    // A moved-from string has an unspecified value, so both are cleared before the next line uses
    // them.
    head_.clear();
    tail_.clear();
  } else {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // Lines that are empty or hold only spaces and tabs yield no frame.
    if (line_.find_first_not_of(" \t") != std::string::npos) out.push_back(Frame{.text = std::move(line_)});
  }
  line_.clear();
  oversized_ = false;
}

std::expected<nlohmann::json, RpcError> decode_line(std::string_view line) {
  if (!base::is_valid_utf8(line))
    return std::unexpected(RpcError{rpc_code::parse_error, "Parse error: the message is not valid UTF-8.", {}});
  // base's reader bounds the nesting depth; nlohmann's own parser recurses
  // without a limit.
  base::JsonResult<base::JsonNode> node = base::parse_json_document(line);
  if (!node)
    return std::unexpected(
        RpcError{rpc_code::parse_error, "Parse error: " + base::format_json_error(node.error(), line), {}});
  return base::json_value_from_node(*node);
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_json_space(text[at])) ++at;
  return at;
}

// The position after the string that opens at `at`, if it ends in `text`.
std::optional<std::size_t> string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    // Skips the character after a backslash, so an escaped quote does not end the string: for
    // "a\"b" at 0 the result is 6.
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return std::nullopt;
}

// The position after the value that starts at `at`, if it ends in `text`.
// Only its extent is found; the value is read, when needed, by the parser.
std::optional<std::size_t> value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  if (text[at] == '"') return string_end(text, at);
  if (text[at] == '{' || text[at] == '[') {
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      // Strings are skipped whole, so the brace in {"a":"}"} is not counted. The loop's own ++i
      // makes up for the - 1.
      if (c == '"') {
        const std::optional<std::size_t> end = string_end(text, i);
        if (!end) return std::nullopt;
        i = *end - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return std::nullopt;
  }
  std::size_t i = at;
  while (i < text.size() && !is_json_space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
  if (i == text.size()) return std::nullopt;  // a number may go on past the kept bytes
  return i;
}

std::optional<nlohmann::json> usable_id(std::string_view text) {
  // Only a string or a number can serve; nothing deeper reaches the parser.
  if (text.empty() || !(text[0] == '"' || text[0] == '-' || std::isdigit(static_cast<unsigned char>(text[0]))))
    return std::nullopt;
  // With exceptions off, bad text gives a discarded value, which is neither string nor integer. So
  // 7 is usable, while 1.5 and "7 8" without its quotes are not.
  nlohmann::json id = nlohmann::json::parse(text, nullptr, false);
  if (id.is_string() || id.is_number_integer()) return id;
  return std::nullopt;
}

bool is_id_key(std::string_view quoted) {
  // An escaped spelling such as "\u0069d" names the same member.
  if (quoted.size() > 16) return false;
  const nlohmann::json key = nlohmann::json::parse(quoted, nullptr, false);
  return key.is_string() && key.get_ref<const std::string&>() == "id";
}

// A top-level "id" among the members that the start of a line holds whole.
std::optional<nlohmann::json> id_in_start(std::string_view text) {
  // Walks key, colon, value and comma from the opening brace, stepping over values unread. A
  // nested "id" is thus never taken for the request's own. The walk gives up where the kept bytes
  // cut a member short.
  std::size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  at = skip_space(text, at + 1);
  while (at < text.size() && text[at] == '"') {
    const std::optional<std::size_t> key_end = string_end(text, at);
    if (!key_end) return std::nullopt;
    const std::string_view key = text.substr(at, *key_end - at);
    at = skip_space(text, *key_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    const std::size_t value_at = skip_space(text, at + 1);
    const std::optional<std::size_t> end = value_end(text, value_at);
    if (!end) return std::nullopt;
    if (is_id_key(key)) return usable_id(text.substr(value_at, *end - value_at));
    at = skip_space(text, *end);
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    at = skip_space(text, at + 1);
  }
  return std::nullopt;
}

// A top-level "id" as the last member of the object that ends a line:
// `"id": value }` with a comma or brace before it. In valid JSON no string
// can end that way, as the quote before `id` would have to be escaped.
std::optional<nlohmann::json> id_in_end(std::string_view text) {
  // Works backwards. For {"a":1,"id":7} it drops the brace, takes 7 as the value, then needs a
  // colon, "id" and a comma or brace before it.
  std::size_t end = text.size();
  while (end > 0 && is_json_space(text[end - 1])) --end;
  if (end == 0 || text[end - 1] != '}') return std::nullopt;
  --end;
  while (end > 0 && is_json_space(text[end - 1])) --end;
  if (end == 0) return std::nullopt;
  std::size_t begin = end - 1;
  if (text[begin] == '"') {
    // The opening quote is the nearest one before with an even number of
    // backslashes in front of it.
    for (;;) {
      if (begin == 0) return std::nullopt;
      --begin;
      if (text[begin] != '"') continue;
      // An odd count means the quote is escaped and belongs to the string; two backslashes are an
      // escaped backslash, so that quote does open it.
      std::size_t backslashes = 0;
      while (backslashes < begin && text[begin - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
    }
  } else {
    while (begin > 0 && (std::isdigit(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '-')) --begin;
  }
  const std::string_view value = text.substr(begin, end - begin);
  std::size_t at = begin;
  while (at > 0 && is_json_space(text[at - 1])) --at;
  if (at == 0 || text[at - 1] != ':') return std::nullopt;
  --at;
  while (at > 0 && is_json_space(text[at - 1])) --at;
  constexpr std::string_view key = "\"id\"";
  // The extra 1 leaves room for the comma or brace that must precede the key.
  if (at < key.size() + 1 || text.substr(at - key.size(), key.size()) != key) return std::nullopt;
  at -= key.size();
  while (at > 0 && is_json_space(text[at - 1])) --at;
  if (at == 0 || (text[at - 1] != ',' && text[at - 1] != '{')) return std::nullopt;
  return usable_id(value);
}

}  // namespace

std::optional<nlohmann::json> oversized_request_id(const Frame& frame) {
  // The start is tried first because it is read from the top level down; the end is matched by its
  // shape alone.
  if (std::optional<nlohmann::json> id = id_in_start(frame.text)) return id;
  return id_in_end(frame.tail);
}

std::expected<Message::Kind, RpcError> classify(const nlohmann::json& message) {
  const RpcError invalid{rpc_code::invalid_request, "Invalid Request", {}};
  if (!message.is_object()) return std::unexpected(invalid);
  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return std::unexpected(invalid);
  auto id = message.find("id");
  const bool has_id = id != message.end();
  // A null or fractional id is refused here, not treated as absent, so such a message is no
  // notification.
  if (has_id && !id->is_string() && !id->is_number_integer()) return std::unexpected(invalid);
  auto method = message.find("method");
  if (method != message.end()) {
    if (!method->is_string()) return std::unexpected(invalid);
    if (auto params = message.find("params"); params != message.end() && !params->is_object() && !params->is_array())
      return std::unexpected(invalid);
    return has_id ? Message::Kind::request : Message::Kind::notification;
  }
  // The two tests differ only when exactly one of result and error is present; both or neither is
  // invalid.
  if (has_id && (message.contains("result") != message.contains("error"))) return Message::Kind::response;
  return std::unexpected(invalid);
}

std::string result_line(const nlohmann::json& id, nlohmann::json result) {
  const nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
  return base::compact_json(message);
}

std::string error_line(const nlohmann::json& id, const RpcError& error) {
  nlohmann::json body = {{"code", error.code}, {"message", error.message}};
  // error.data holds JSON as text, so it is parsed to nest as a value rather than a quoted string.
  // Text that is not JSON would throw here.
  if (error.data) body["data"] = nlohmann::json::parse(*error.data);
  const nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(body)}};
  return base::compact_json(message);
}

std::string notification_line(std::string_view method, nlohmann::json params) {
  const nlohmann::json message = {{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", std::move(params)}};
  return base::compact_json(message);
}

std::string request_line(const nlohmann::json& id, std::string_view method, nlohmann::json params) {
  const nlohmann::json message = {
      {"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}, {"params", std::move(params)}};
  return base::compact_json(message);
}

// The pointer refers into the object, so it is good only while that object lives and the member
// stays.
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Passing null through lets a path such as content, then confirm, be looked up in one expression.
const nlohmann::json* find_member(const nlohmann::json* object, std::string_view key) {
  return object ? find_member(*object, key) : nullptr;
}

}  // namespace app::mcp
