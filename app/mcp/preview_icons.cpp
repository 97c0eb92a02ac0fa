/*
 * Chooses which app icons a preview needs and fetches them one after another until a shared time
 * budget runs out. fetch_preview_icons is the way in: it lists the ids from the layout and hands
 * them with a source to fetch_icons_within. A failed or late fetch just leaves its id out of the
 * result, so icons never make the preview fail. The source is a function, which keeps the loop
 * independent of the icon service behind phone_icons.
 */
#include "app/mcp/preview_icons.h"

#include <set>

#include "app/icons.h"
#include "app/mcp/server.h"
#include "base/result.h"
#include "base/text.h"
#include "base/within.h"

namespace app::mcp {
namespace {

// Takes its arguments by value so that they live in the coroutine's frame while it is suspended.
// The error is dropped because the caller treats a failure like a timeout.
boost::asio::awaitable<std::optional<IconAnswer>> fetch_one(IconSource source, DeviceRequest device, std::string id) {
  AppResult<IconAnswer> answer = co_await source(std::move(device), std::move(id));
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

}  // namespace

std::vector<std::string> preview_icon_ids(const core::LayoutView& layout) {
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  // A lambda cannot name itself, so it receives itself as an argument in order to descend into
  // folders.
  auto walk = [&](auto& self, const std::vector<core::ItemView>& items) -> void {
    for (const core::ItemView& item : items) {
      // An app that appears twice keeps its first place in the order. Other kinds add no id, but
      // their pages are still walked.
      if (item.kind == core::ItemKind::app && seen.insert(item.id).second) ids.push_back(item.id);
      for (const auto& page : item.pages) self(self, page);
    }
  };
  walk(walk, layout.dock);
  for (const auto& page : layout.pages) walk(walk, page);
  return ids;
}

boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> fetch_icons_within(
    core::Clock& clock, IconSource source, DeviceRequest device, std::vector<std::string> ids, core::Duration budget) {
  std::vector<std::pair<std::string, std::string>> icons;
  const core::Instant start = clock.now();
  for (std::string& id : ids) {
    // Measured anew for each icon: if the earlier ones took 4.2 of 5 seconds, this one gets 0.8.
    const core::Duration left = budget - (clock.now() - start);
    if (left <= core::Duration::zero()) break;
    // The id is passed as a copy, as the original is moved into the result below.
    auto fetch = fetch_one(source, device, id);
    auto timer = clock.sleep(left);
    const std::optional<IconAnswer> late;
    std::optional<IconAnswer> answer = co_await base::within(std::move(timer), std::move(fetch), late);
    if (answer && answer->content_type == "image/png") icons.emplace_back(std::move(id), std::move(answer->bytes));
  }
  co_return icons;
}

std::optional<picture::Picture> decode_icon_png(std::string_view png) {
  return picture::decode_png(base::as_bytes(png), icon_limits);
}

boost::asio::awaitable<AppResult<IconAnswer>> phone_icon(AppContext context, DeviceRequest device, std::string id) {
  CO_TRY(Image image, co_await item_icon(std::move(context), std::move(device), std::move(id)));
  co_return IconAnswer{std::move(image.content_type), std::move(image.bytes)};
}

IconSource phone_icons(AppContext context) {
  // Copies the context on each call, because one source serves many icons.
  return [context = std::move(context)](DeviceRequest device, std::string id) {
    return phone_icon(context, std::move(device), std::move(id));
  };
}

boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> fetch_preview_icons(
    std::shared_ptr<McpServer> server, std::string udid, DeviceRequest device, core::LayoutView layout,
    IconSource source) {
  // An empty std::function counts as no source; calling it would throw.
  if (server->demo() || !source) co_return std::vector<std::pair<std::string, std::string>>{};
  // A running write holds the phone's connection; the icons would queue
  // behind it, so the preview shows placeholders instead.
  if (const std::optional<WriteTaskEntry> last = server->write_tasks().find(udid); last && !last->report)
    co_return std::vector<std::pair<std::string, std::string>>{};
  co_return co_await fetch_icons_within(server->app().clock(), std::move(source), std::move(device),
                                        preview_icon_ids(layout), icon_budget);
}

}  // namespace app::mcp
