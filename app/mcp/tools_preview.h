#pragma once
// preview_layout and the phone icons it lays over its picture.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/mcp/preview_render.h"
#include "app/mcp/tools_internal.h"

namespace app::mcp {

boost::asio::awaitable<ToolOutcome<ToolAnswer>> preview_layout(std::shared_ptr<McpServer> server,
                                                               nlohmann::json arguments);

// The icons of the layout's apps, fetched from a real phone (the demo draws
// its own): none while a write through this server runs for it.
boost::asio::awaitable<std::vector<IconPixels>> fetch_preview_icons(std::shared_ptr<McpServer> server,
                                                                    std::string udid, core::LayoutView layout);

}  // namespace app::mcp
