#pragma once
// The phone's own app icons for the preview picture: fetched in the order
// the picture needs them (the Dock, the pages, each folder's contents after
// the folder) under one time budget for them all, and decoded only after
// their PNG header shows a sensible size.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "app/app_context.h"
#include "app/device_request.h"
#include "app/icons.h"
#include "app/picture/picture.h"
#include "core/clock.h"
#include "core/model.h"

namespace app::mcp {

class McpServer;

// An icon as the icon service answers it.
struct IconAnswer {
  std::string content_type;
  std::string bytes;
};
// Fetches one item's icon from the phone (or its cache).
using IconSource = std::function<boost::asio::awaitable<AppResult<IconAnswer>>(DeviceRequest device, std::string id)>;

// The budget for all of one picture's icons.
inline constexpr core::Duration icon_budget = std::chrono::seconds(5);

// The ids of the apps whose icons the picture shows, each once, in fetch
// order.
std::vector<std::string> preview_icon_ids(const core::LayoutView& layout);

// The PNG icons among the answers, by id, in fetch order. Each fetch may take
// only what is left of `budget`; failures and answers that are not
// "image/png" are skipped, and once the budget is spent so is the rest.
boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> fetch_icons_within(
    core::Clock& clock, IconSource source, DeviceRequest device, std::vector<std::string> ids, core::Duration budget);

// The icon's pixels, or none when its header is not a PNG's, names a side
// past max_icon_side (icons.h), or the image does not decode.
std::optional<picture::Picture> decode_icon_png(std::string_view png);

// The icons through the application's icon service (and its cache).
IconSource phone_icons(AppContext context);

// For a real phone (the udid, and the phone as the services take it) with
// no write through this server running, its PNG icons by id (decoding is
// left to the drawing, off the workers); none for the demo phone, which
// draws its own, and none without a source.
boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> fetch_preview_icons(std::shared_ptr<McpServer> server,
                                                                    std::string udid, DeviceRequest device,
                                                                    core::LayoutView layout, IconSource source);

}  // namespace app::mcp
