#pragma once
// JSON-RPC 2.0 over the MCP standard input/output transport: one message per
// line, UTF-8, no batches. The frame reader is sans-I/O: bytes in, lines
// out, so the stdin thread, the tests and the fuzzer drive the same code.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::mcp {

// A line longer than this is answered with an error and skipped, never
// buffered whole: no MCP message this server accepts comes near it.
inline constexpr std::size_t max_message_bytes = 4 * 1024 * 1024;

// Of an oversized line only this much of its start and of its end is kept,
// to find the request's id in (clients put it first or last).
inline constexpr std::size_t oversized_kept_bytes = 4096;

struct Frame {
  enum class Kind { message, oversized };
  Kind kind = Kind::message;
  // The line without its line feed (and carriage return); of an oversized
  // line, its first bytes.
  std::string text;
  std::string tail;  // of an oversized line, its last bytes
  friend bool operator==(const Frame&, const Frame&) = default;
};

class FrameReader {
public:
  explicit FrameReader(std::size_t limit = max_message_bytes) : limit_(limit) {}
  // Appends every line completed by `bytes` to `out`. Blank lines are
  // skipped; the bytes of an oversized line are dropped as they come and
  // the line is reported once, at its end.
  void feed(std::string_view bytes, std::vector<Frame>& out);
  // End of input: a last line without a line feed still counts.
  void finish(std::vector<Frame>& out);

private:
  void end_line(std::vector<Frame>& out);
  void keep_ends(std::string_view part);

  std::size_t limit_;
  std::string line_;
  bool oversized_ = false;
  std::string head_, tail_;  // of an oversized line
};

// Standard and MCP error codes.
namespace rpc_code {
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
inline constexpr int unsupported_protocol_version = -32022;
}  // namespace rpc_code

struct RpcError {
  int code = rpc_code::internal_error;
  std::string message;
  // Compact JSON of the error's `data`, when it has one.
  std::optional<std::string> data;
};

// A line read as one JSON value: text that is not UTF-8 or not JSON, and
// containers nested deeper than base's reader allows, are parse errors.
std::expected<nlohmann::json, RpcError> decode_line(std::string_view line);

struct Message {
  enum class Kind { request, notification, response };
  Kind kind = Kind::request;
};
// The id of the request an oversized line holds, when a top-level "id"
// member with a string or integer can be read whole in the line's first
// bytes, or as the last member in its last bytes; else none (the error
// then goes out with a null id).
std::optional<nlohmann::json> oversized_request_id(const Frame& frame);

// What a decoded value is; an invalid request when it is none of the three.
// A request's id must be a string or an integer.
std::expected<Message::Kind, RpcError> classify(const nlohmann::json& message);

// The response lines, compact, without a line feed; the id is echoed as it
// came (null when the request's id could not be read).
std::string result_line(const nlohmann::json& id, nlohmann::json result);
std::string error_line(const nlohmann::json& id, const RpcError& error);
std::string notification_line(std::string_view method, nlohmann::json params);
std::string request_line(const nlohmann::json& id, std::string_view method, nlohmann::json params);

// The members of a request's `_meta` that carry, per request, the protocol
// version and the client's capabilities.
inline constexpr std::string_view meta_version_key = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view meta_capabilities_key = "io.modelcontextprotocol/clientCapabilities";

// The member `key` of `object`; null when it has none or is no object (or,
// for the pointer form, is null itself).
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key);
const nlohmann::json* find_member(const nlohmann::json* object, std::string_view key);

}  // namespace app::mcp
