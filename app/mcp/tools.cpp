// The tool dispatcher and what every tool shares.
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "app/mcp/agent_text.h"
#include "app/mcp/tools_internal.h"
#include "base/json_read.h"
#include "base/result.h"

namespace app::mcp {
namespace {

// The separator goes before each part but the first: {"a", "b"} with ", " gives "a, b", and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(separator) : "") + parts[i];
  return out;
}

}  // namespace

// Returns just the arguments that were given as text, so a caller tests for presence with find. An
// unknown name or a value that is not a string refuses the whole call. The map's transparent
// comparison lets callers look up a literal without building a string.
ToolOutcome<std::map<std::string, std::string, std::less<>>> read_text_arguments(
    const nlohmann::json& arguments, std::initializer_list<std::string_view> names) {
  auto invalid = [](const base::JsonReadError& error) {
    return std::unexpected(invalid_arguments(fmt::format("The arguments are not valid: {}.", error.message)));
  };
  base::JsonResult<base::JsonNode> node = base::json_node_from_value(arguments);
  if (!node) return invalid(node.error());
  std::vector<base::JsonField> fields;
  // Keeps the order of names, because the callback below gets a position in this list and turns it
  // back into a name. No field is required here; a tool that needs one must check the map itself.
  for (std::string_view name : names) fields.push_back({.name = name, .required = false});
  std::map<std::string, std::string, std::less<>> out;
  base::JsonResult<void> read = base::read_json_fields(
      *node, "an object of arguments", fields, base::UnknownFields::refuse,
      [&](std::size_t field, const base::JsonNode& value) -> base::JsonResult<void> {
        // An explicit null counts as not given: {"device": null} yields the same empty map as {}.
        if (value.is_null()) return {};
        base::JsonResult<std::string> text = base::read_json_string(value);
        if (!text) return std::unexpected(text.error());
        out.insert_or_assign(std::string(fields[field].name), std::move(*text));
        return {};
      });
  if (!read) return invalid(read.error());
  return out;
}

// Settles which phone a call means. Without a name it works just when exactly one phone is
// connected; it never picks one of several.
boost::asio::awaitable<ToolOutcome<ToolDevice>> resolve_device_argument(std::shared_ptr<McpServer> server,
                                                                        std::optional<std::string> device) {
  // A named device is accepted without asking which phones are connected, so a wrong name shows up
  // later, when the phone is used.
  if (device) co_return ToolDevice::named(std::move(*device));
  AppResult<std::vector<core::ListedDevice>> phones = co_await connected_devices(server->app());
  if (!phones) co_return std::unexpected(next_step_for_error(phones.error()));
  if (phones->size() == 1) co_return ToolDevice::listed(std::move(phones->front()));
  // An empty list is not a failure of the listing, so the no-device error is made here to get the
  // same next step as one from the device layer.
  if (phones->empty())
    co_return std::unexpected(next_step_for_error(app_error_from_device_error(device::DeviceError::no_device())));
  std::vector<std::string> udids;
  for (const core::ListedDevice& phone : *phones) udids.push_back(phone.udid);
  // Names the candidates in the message, such as "Several devices are connected: A, B.", so the
  // agent can ask the person. Retryable, since the call works once device is filled in.
  co_return std::unexpected(tool_error("several_devices",
                                       fmt::format("Several devices are connected: {}.", join(udids, ", ")), true,
                                       "Call list_devices, ask the person which one, and pass its udid as device."));
}

// A fresh read that replaces nothing on failure: the view is remembered after the read succeeded,
// under the phone's udid, where read_for_fingerprint looks for it.
boost::asio::awaitable<ToolOutcome<ReadView>> read_and_remember(std::shared_ptr<McpServer> server, ToolDevice device) {
  AppResult<ReadView> read = co_await read_layout_view(server->app(), device.request);
  if (!read) co_return std::unexpected(next_step_for_error(read.error()));
  server->remember_read(device.udid, *read);
  co_return std::move(*read);
}

// Saves a trip to the phone when the remembered view is the one the caller means. Otherwise it
// reads again, and that view may carry another fingerprint than the one asked for, so the caller
// has to compare before relying on it.
boost::asio::awaitable<ToolOutcome<ReadView>> read_for_fingerprint(std::shared_ptr<McpServer> server,
                                                                   ToolDevice device, std::string fingerprint) {
  if (std::optional<ReadView> remembered = server->remembered_read(device.udid);
      remembered && remembered->fingerprint == fingerprint)
    co_return std::move(*remembered);
  co_return co_await read_and_remember(std::move(server), std::move(device));
}

nlohmann::json findings_json(const std::vector<core::Issue>& issues) {
  nlohmann::json out = nlohmann::json::array();
  for (const core::Issue& issue : issues) {
    // The message goes through clean_text before it reaches the agent; code and severity are
    // written by their fixed names.
    nlohmann::json finding = {{"code", std::string(core::as_str(issue.code))},
                              {"severity", std::string(core::as_str(issue.severity))},
                              {"message", clean_text(issue.message)}};
    // Left out, not set to null, when the issue concerns no particular item.
    if (issue.item) finding["item"] = *issue.item;
    out.push_back(std::move(finding));
  }
  return out;
}

// Two kinds of failure leave here by different ways. An unknown tool name is a protocol error,
// while a tool that ran and failed becomes an ordinary result with the error flag set.
boost::asio::awaitable<std::expected<nlohmann::json, RpcError>> dispatch_tool(std::shared_ptr<McpServer> server,
                                                                             std::string name,
                                                                             nlohmann::json arguments, ToolCall call) {
  const ToolRow* tool = find_tool(name);
  if (tool == nullptr)
    co_return std::unexpected(RpcError{
        rpc_code::invalid_params, fmt::format("Unknown tool: {}. Call tools/list for the tools this server has.", name),
        {}});
  // A row with a result function builds its complete reply itself and is the kind that receives
  // the ToolCall. The other rows return a ToolAnswer, which is wrapped below.
  if (tool->result) co_return co_await tool->result(server, std::move(arguments), std::move(call));
  ToolOutcome<ToolAnswer> answer = co_await tool->answer(server, std::move(arguments));
  if (!answer) co_return error_result(server->demo(), answer.error());
  nlohmann::json result =
      tool_result(server->demo(), std::move(answer->text), std::move(answer->structured), answer->is_error);
  // Appended after tool_result has run, so the image follows the text block and its members are
  // not searched for nulls.
  if (answer->image) result["content"].push_back(std::move(*answer->image));
  co_return result;
}

}  // namespace app::mcp
