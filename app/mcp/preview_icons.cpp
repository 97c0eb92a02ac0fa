#include "app/mcp/preview_icons.h"

#include <png.h>

#include <set>

#include "app/mcp/server.h"
#include "base/within.h"

namespace app::mcp {
namespace {

boost::asio::awaitable<std::optional<IconAnswer>> fetch_one(IconSource source, std::string udid, std::string id) {
  AppResult<IconAnswer> answer = co_await source(std::move(udid), std::move(id));
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

// Premultiplies one 8-bit BGRA pixel into cairo's native ARGB32.
std::uint32_t premultiplied(const std::uint8_t* bgra) {
  const std::uint32_t a = bgra[3];
  auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | scale(bgra[2]) << 16 | scale(bgra[1]) << 8 | scale(bgra[0]);
}

}  // namespace

std::vector<std::string> preview_icon_ids(const core::LayoutView& layout) {
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  auto walk = [&](auto& self, const std::vector<core::ItemView>& items) -> void {
    for (const core::ItemView& item : items) {
      if (item.kind == core::ItemKind::app && seen.insert(item.id).second) ids.push_back(item.id);
      for (const auto& page : item.pages) self(self, page);
    }
  };
  walk(walk, layout.dock);
  for (const auto& page : layout.pages) walk(walk, page);
  return ids;
}

boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> fetch_icons_within(
    core::Clock& clock, IconSource source, std::string udid, std::vector<std::string> ids, core::Duration budget) {
  std::vector<std::pair<std::string, std::string>> icons;
  const core::Instant start = clock.now();
  for (std::string& id : ids) {
    const core::Duration left = budget - (clock.now() - start);
    if (left <= core::Duration::zero()) break;
    auto fetch = fetch_one(source, udid, id);
    auto timer = clock.sleep(left);
    const std::optional<IconAnswer> late;
    std::optional<IconAnswer> answer = co_await base::within(std::move(timer), std::move(fetch), late);
    if (answer && answer->content_type == "image/png") icons.emplace_back(std::move(id), std::move(answer->bytes));
  }
  co_return icons;
}

std::optional<IconPixels> decode_icon_png(std::string id, std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // The header alone is read first, so a hostile size is refused before any
  // pixel memory is asked for.
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  if (image.width == 0 || image.height == 0 || image.width > max_icon_side || image.height > max_icon_side) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_BGRA;
  std::vector<std::uint8_t> bgra(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  IconPixels out;
  out.spot.id = std::move(id);
  out.width = image.width;
  out.height = image.height;
  out.argb.resize(std::size_t{image.width} * image.height);
  for (std::size_t i = 0; i < out.argb.size(); ++i) out.argb[i] = premultiplied(&bgra[i * 4]);
  return out;
}

boost::asio::awaitable<std::vector<std::pair<std::string, std::string>>> fetch_preview_icons(
    std::shared_ptr<McpServer> server, std::string udid, core::LayoutView layout, IconSource source) {
  if (server->demo() || !source) co_return std::vector<std::pair<std::string, std::string>>{};
  // A running write holds the phone's connection; the icons would queue
  // behind it, so the preview shows placeholders instead.
  if (const std::optional<WriteTaskEntry> last = server->write_tasks().find(udid); last && !last->report)
    co_return std::vector<std::pair<std::string, std::string>>{};
  co_return co_await fetch_icons_within(server->app().clock(), std::move(source), std::move(udid),
                                        preview_icon_ids(layout), icon_budget);
}

}  // namespace app::mcp
