#include "app/mcp/json_rpc.h"

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/text.h"

namespace app::mcp {

void FrameReader::feed(std::string_view bytes, std::vector<Frame>& out) {
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::string_view part = bytes.substr(0, newline);
    if (!oversized_) {
      if (line_.size() + part.size() > limit_) {
        oversized_ = true;
        line_.clear();
        line_.shrink_to_fit();
      } else {
        line_.append(part);
      }
    }
    if (newline == std::string_view::npos) return;
    end_line(out);
    bytes.remove_prefix(newline + 1);
  }
}

void FrameReader::finish(std::vector<Frame>& out) { end_line(out); }

void FrameReader::end_line(std::vector<Frame>& out) {
  if (oversized_) {
    out.push_back(Frame{.kind = Frame::Kind::oversized});
  } else {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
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

std::expected<Message::Kind, RpcError> classify(const nlohmann::json& message) {
  const RpcError invalid{rpc_code::invalid_request, "Invalid Request", {}};
  if (!message.is_object()) return std::unexpected(invalid);
  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return std::unexpected(invalid);
  auto id = message.find("id");
  const bool has_id = id != message.end();
  if (has_id && !id->is_string() && !id->is_number_integer()) return std::unexpected(invalid);
  auto method = message.find("method");
  if (method != message.end()) {
    if (!method->is_string()) return std::unexpected(invalid);
    if (auto params = message.find("params"); params != message.end() && !params->is_object() && !params->is_array())
      return std::unexpected(invalid);
    return has_id ? Message::Kind::request : Message::Kind::notification;
  }
  if (has_id && (message.contains("result") != message.contains("error"))) return Message::Kind::response;
  return std::unexpected(invalid);
}

std::string result_line(const nlohmann::json& id, nlohmann::json result) {
  const nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
  return base::compact_json(message);
}

std::string error_line(const nlohmann::json& id, const RpcError& error) {
  nlohmann::json body = {{"code", error.code}, {"message", error.message}};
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

const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const nlohmann::json* find_member(const nlohmann::json* object, std::string_view key) {
  return object ? find_member(*object, key) : nullptr;
}

}  // namespace app::mcp
