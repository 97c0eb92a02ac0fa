/*
 * Serves an app's icon and a phone's wallpaper, with a file cache for real phones. Both requests
 * take the same path: choose the phone, answer the demo from built-in drawings, try the cache,
 * give up while a write is running, then open the phone, store the picture and return it. Storing
 * may fail without notice, since the answer comes from memory. Icons are checked for size both
 * from the cache and from the phone, while a wallpaper is made from what the phone shares on the
 * blocking executor.
 */
#include "app/icons.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "app/devices.h"
#include "app/wallpaper.h"
#include "base/async.h"
#include "base/platform.h"
#include "base/result.h"
#include "base/text.h"
#include "core/demo_data.h"

namespace app {

namespace {

constexpr std::size_t folder_name_chars = 80;

std::string as_string(const core::Bytes& bytes) { return std::string(base::as_text(bytes)); }

}  // namespace

// Turns an id into one folder or file name. Up to 80 code points are taken, and each one outside
// the kept ASCII set, or malformed, becomes a single "_". The hash covers the whole id, so ids
// that look alike after this are still told apart: "a/b" and "a_b" both start as "a_b" but get
// different endings. An empty id leaves just "-" and the 16 hex digits.
std::string device_folder_name(std::string_view id) {
  std::string name;
  std::size_t at = 0;
  for (std::size_t taken = 0; at < id.size() && taken < folder_name_chars; ++taken) {
    const base::DecodedChar decoded = base::next_code_point(id, at);
    const char32_t c = decoded.code_point;
    const bool keep = decoded.well_formed && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                              (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
    name += keep ? static_cast<char>(c) : '_';
    at += decoded.length;
  }
  while (name.ends_with('.')) name.pop_back();
  return fmt::format("{}-{:016x}", name, base::fnv1a_64(id));
}

std::filesystem::path device_cache_dir(const std::filesystem::path& cache_folder, std::string_view udid) {
  return cache_folder / "devices" / device_folder_name(udid) / "cache";
}

bool is_icon_png(std::string_view bytes) {
  const std::optional<picture::Size> size = picture::png_size(base::as_bytes(bytes));
  // The product is taken in 64 bits: in 32 bits, 65536 × 65536 would wrap to 0 and pass the pixel
  // limit.
  return size && size->width <= icon_limits.max_side && size->height <= icon_limits.max_side &&
         std::uint64_t{size->width} * size->height <= icon_limits.max_pixels;
}

void write_cache_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  if (!base::create_private_folders(path.parent_path())) return;
  // Renamed into place, so a request reading the file meanwhile never sees
  // half of it; a cache need not survive a power cut, so no flush.
  auto temporary = base::atomic_write(path, bytes, {}, base::AtomicWriteFlush::skip);
  if (!temporary) return;
  std::filesystem::rename(*temporary, path, ignored);
  // A failed rename would otherwise leave the temporary file behind; the error of the removal is
  // dropped too.
  if (ignored) std::filesystem::remove(*temporary, ignored);
}

std::optional<std::string> read_fresh_cache_file(const std::filesystem::path& path, std::chrono::seconds max_age) {
  std::error_code error;
  const std::filesystem::file_time_type modified = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  const auto now = std::filesystem::file_time_type::clock::now();
  // A file dated in the future is judged by its distance from now, so a clock set back does not
  // keep it fresh without end. Whole seconds are compared: with a limit of 60 s, an age of 59.9 s
  // is fresh and 60 s is not.
  const auto age = std::chrono::floor<std::chrono::seconds>(modified <= now ? now - modified : modified - now);
  if (age >= max_age) return std::nullopt;
  auto bytes = base::read_whole_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

AppTask<Image> item_icon(AppContext context, DeviceRequest requested, std::string app_id) {
  CO_TRY(core::ListedDevice device, co_await select_device(context, std::move(requested)));
  if (context.demo()) {
    std::optional<std::string_view> svg = core::demo_icon_svg(app_id);
    if (!svg) co_return std::unexpected(app_error_icon_unavailable());
    co_return Image{.bytes = std::string(*svg), .content_type = "image/svg+xml"};
  }
  // The app id comes with the request, so it goes through device_folder_name too; a slash in it
  // cannot lead to another folder.
  const std::filesystem::path file =
      device_cache_dir(context.cache_folder(), device.udid) / "icons" / (device_folder_name(app_id) + ".png");
  // A cached file that fails the icon check is passed over, and the icon fetched from the phone
  // then replaces it.
  if (std::optional<std::string> cached = read_fresh_cache_file(file, icon_max_age); cached && is_icon_png(*cached))
    co_return Image{.bytes = std::move(*cached), .content_type = "image/png"};
  // Asked after the cache, so a fresh icon is still served during a write and only opening the
  // phone is avoided.
  if (write_in_progress(context, device.udid)) co_return std::unexpected(app_error_icon_unavailable());
  auto session = co_await context.source().access().open(device);
  if (!session) co_return std::unexpected(app_error_icon_unavailable());
  auto png = co_await (*session)->icon_png(app_id);
  if (!png) co_return std::unexpected(app_error_icon_unavailable());
  std::string bytes = as_string(*png);
  if (!is_icon_png(bytes)) co_return std::unexpected(app_error_icon_unavailable());
  write_cache_file(file, bytes);
  co_return Image{.bytes = std::move(bytes), .content_type = "image/png"};
}

AppTask<Image> device_wallpaper(AppContext context, DeviceRequest requested) {
  CO_TRY(core::ListedDevice device, co_await select_device(context, std::move(requested)));
  // The demo's wallpaper is drawn, even while a demo write runs.
  if (context.demo())
    co_return Image{.bytes = std::string(core::demo_wallpaper_svg()), .content_type = "image/svg+xml"};
  const std::filesystem::path file = device_cache_dir(context.cache_folder(), device.udid) / "wallpaper-v2.png";
  if (std::optional<std::string> cached = read_fresh_cache_file(file, wallpaper_max_age))
    co_return Image{.bytes = std::move(*cached), .content_type = "image/png"};
  if (write_in_progress(context, device.udid)) co_return std::unexpected(app_error_wallpaper_unavailable());

  core::WallpaperPicture picture;
  {
    // Closed before the picture is made: the phone is not kept waiting.
    auto session = co_await context.source().access().open(device);
    if (!session) co_return std::unexpected(app_error_wallpaper_unavailable());
    auto shared = co_await (*session)->wallpaper_png();
    // A phone that shares no picture gets the same answer as a failed read, and nothing is cached
    // for it.
    if (!shared || shared->kind == core::WallpaperPicture::Kind::none)
      co_return std::unexpected(app_error_wallpaper_unavailable());
    picture = std::move(*shared);
  }
  std::optional<core::Bytes> made;
  try {
    // The job owns the picture, so it does not depend on this coroutine's variables while it runs
    // on another thread.
    auto job = [picture = std::move(picture)] { return wallpaper_blocking_task(picture); };
    made = co_await base::run_blocking(context.blocking(), std::move(job));
  } catch (const std::exception&) {
    // Out of memory on the picture thread, or the request went away.
    made.reset();
  }
  // Covers both an exception caught above and a job that made no picture.
  if (!made) co_return std::unexpected(app_error_wallpaper_unavailable());
  std::string bytes = as_string(*made);
  write_cache_file(file, bytes);
  co_return Image{.bytes = std::move(bytes), .content_type = "image/png"};
}

}  // namespace app
