// The phone's own icons for the preview picture.
#include "app/mcp/tools_preview.h"

namespace app::mcp {

boost::asio::awaitable<std::vector<IconPixels>> fetch_preview_icons(std::shared_ptr<McpServer> server,
                                                                    std::string udid, core::LayoutView layout) {
  (void)udid;
  (void)layout;
  if (server->demo()) co_return std::vector<IconPixels>{};
  // Real phones' icons come with the icon cache; until then every app is
  // drawn as its letter placeholder.
  co_return std::vector<IconPixels>{};
}

}  // namespace app::mcp
