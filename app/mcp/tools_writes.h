#pragma once
// The tools that plan, write and follow writes up, and what they share.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/mcp/tools_internal.h"

namespace base {
struct JsonNode;
}

namespace app::mcp {

struct ArgumentField {
  std::string_view name;
  bool required = false;
};
// Reads the arguments object strictly: an unknown member, a missing
// required one or one of the wrong type is invalid_arguments with the
// reader's description; a member given as null counts as left out and is
// not handed to `read`.
ToolOutcome<void> read_arguments(const nlohmann::json& arguments, std::span<const ArgumentField> fields,
                                 const std::function<std::expected<void, std::string>(std::size_t field,
                                                                                      const base::JsonNode& value)>& read);

// The result when the person said no: not an error.
ToolAnswer declined_result(std::string_view reason, std::string_view kind);

enum class UnfinishedWrite { none, ignored, unfinished };
// From the phone's pending-write marker; a marker that cannot be read, or
// a store that fails, counts as unfinished.
UnfinishedWrite check_unfinished_write(const McpServer& server, const std::string& udid);

// The phone's name as the services last saw it, else "the phone".
std::string recorded_phone_name(const AppContext& context, const std::string& udid);

using ToolTask = boost::asio::awaitable<ToolOutcome<ToolAnswer>>;

ToolTask plan_changes(std::shared_ptr<McpServer> server, nlohmann::json arguments);
ToolTask list_backups(std::shared_ptr<McpServer> server, nlohmann::json arguments);
ToolTask write_status(std::shared_ptr<McpServer> server, nlohmann::json arguments);
ToolTask resolve_unknown_write(std::shared_ptr<McpServer> server, nlohmann::json arguments);
ToolTask pair_device(std::shared_ptr<McpServer> server, nlohmann::json arguments);

// The writing tools answer a finished tool result (a write report, the
// declined result, a confirmation's pass-on or a tool error).
boost::asio::awaitable<nlohmann::json> apply_plan(std::shared_ptr<McpServer> server, nlohmann::json arguments,
                                                  ToolCall call);
boost::asio::awaitable<nlohmann::json> restore_backup(std::shared_ptr<McpServer> server, nlohmann::json arguments,
                                                      ToolCall call);

}  // namespace app::mcp
