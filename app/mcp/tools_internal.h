#pragma once
// Shared by the tool handlers: argument reading, the device argument, the
// remembered reads.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/device_request.h"
#include "app/mcp/server.h"
#include "app/mcp/tool_result.h"

namespace app::mcp {

template <class T>
using ToolOutcome = std::expected<T, ToolError>;

// What a handler answers: the text, the structured object, the error flag.
struct ToolAnswer {
  std::string text;
  nlohmann::json structured;
  bool is_error = false;
  // A content block after the text (the preview's picture).
  std::optional<nlohmann::json> image;
};

// Text members only, each optional (null counts as left out); an unknown
// member, or one that is not text, is invalid_arguments with the reader's
// own description.
ToolOutcome<std::map<std::string, std::string, std::less<>>> read_text_arguments(
    const nlohmann::json& arguments, std::initializer_list<std::string_view> names);

// The phone a tool call is for, as the services take it.
struct ToolDevice {
  std::string udid;
  // The udid named, for the services to find; or the phone listed, which
  // they open on its listed route without listing again.
  DeviceRequest request;

  static ToolDevice named(std::string udid) {
    DeviceRequest request(udid);
    return ToolDevice{std::move(udid), std::move(request)};
  }
  static ToolDevice listed(core::ListedDevice device) {
    std::string udid = device.udid;
    return ToolDevice{std::move(udid), DeviceRequest(std::move(device))};
  }
};

// The given udid as it is, else the only connected phone as listed.
boost::asio::awaitable<ToolOutcome<ToolDevice>> resolve_device_argument(std::shared_ptr<McpServer> server,
                                                                        std::optional<std::string> device);
// A fresh read, remembered for the phone.
boost::asio::awaitable<ToolOutcome<ReadView>> read_and_remember(std::shared_ptr<McpServer> server, ToolDevice device);
// The remembered read when it has this fingerprint, else a fresh one.
boost::asio::awaitable<ToolOutcome<ReadView>> read_for_fingerprint(std::shared_ptr<McpServer> server,
                                                                   ToolDevice device, std::string fingerprint);

// A tool: its name, its handler and its tools/list record. Most tools
// answer a text and a structured object, made into the result here; the
// writing tools answer the finished result (a confirmation may hand one
// back). Exactly one of the two handlers is set.
struct ToolRow {
  std::string_view name;
  boost::asio::awaitable<ToolOutcome<ToolAnswer>> (*answer)(std::shared_ptr<McpServer>, nlohmann::json) = nullptr;
  boost::asio::awaitable<nlohmann::json> (*result)(std::shared_ptr<McpServer>, nlohmann::json, ToolCall) = nullptr;
  nlohmann::json (*record)() = nullptr;
};
// Every tool in tools/list order (catalogue.cpp).
std::span<const ToolRow> tool_rows();
// The tool of that name, or null.
const ToolRow* find_tool(std::string_view name);

boost::asio::awaitable<ToolOutcome<ToolAnswer>> list_devices(std::shared_ptr<McpServer> server,
                                                             nlohmann::json arguments);
boost::asio::awaitable<ToolOutcome<ToolAnswer>> read_layout(std::shared_ptr<McpServer> server,
                                                            nlohmann::json arguments);

// Issues as agents get them: code, severity, cleaned message, item.
nlohmann::json findings_json(const std::vector<core::Issue>& issues);

}  // namespace app::mcp
