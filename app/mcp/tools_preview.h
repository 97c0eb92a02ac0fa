#pragma once
// preview_layout: the Home Screen as a text grid and a picture.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/mcp/preview_icons.h"
#include "app/mcp/tools_internal.h"

namespace app::mcp {

boost::asio::awaitable<ToolOutcome<ToolAnswer>> preview_layout(std::shared_ptr<McpServer> server,
                                                               nlohmann::json arguments);

// The same with the phone's icons taken from `icons` (tests script it).
boost::asio::awaitable<ToolOutcome<ToolAnswer>> preview_layout_with(std::shared_ptr<McpServer> server,
                                                                    nlohmann::json arguments, IconSource icons);

}  // namespace app::mcp
