#pragma once
// App icons and the wallpaper picture for the editor and the MCP preview,
// with the per-phone cache folder they share. Icons are kept a week and the
// wallpaper picture ten minutes; nothing is asked of a phone while it is
// being written.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/app_error.h"
#include "app/device_request.h"
#include "app/picture/picture.h"

namespace app {

// A picture to answer: its bytes and content type ("image/png", or
// "image/svg+xml" for the demo phone's drawn pictures).
struct Image {
  std::string bytes;
  std::string content_type;
};

inline constexpr std::chrono::seconds icon_max_age{604800};      // 7 days
inline constexpr std::chrono::seconds wallpaper_max_age{600};

// A larger icon is neither kept nor decoded: phones send 60 to 180 pixels.
inline constexpr std::uint32_t max_icon_side = 1024;
inline constexpr picture::Limits icon_limits{.max_side = max_icon_side, .max_pixels = 1024ull * 1024};

// Whether the bytes start as a PNG (signature and IHDR) whose sides are
// within icon_limits; only the header is looked at.
bool is_icon_png(std::string_view bytes);

// The icon of the app with this bundle id on the chosen phone: the demo's
// drawn SVG; for a real phone the cached PNG while fresh, else the phone's
// (then cached). Bytes that are not an icon PNG (is_icon_png) are neither
// cached nor answered, and a cached file that is not one counts as missing.
// icon_unavailable for a missing icon, a write in progress with nothing
// cached, bytes that are not an icon PNG, or any failure to get it from the
// phone; the device error itself is not reported.
AppTask<Image> item_icon(AppContext context, DeviceRequest requested, std::string app_id);

// The picture behind the chosen phone's Home Screen: the demo's wallpaper
// SVG; for a real phone the cached "wallpaper-v2.png" while fresh, else the
// phone's wallpaper made into the editor's picture on a blocking thread
// (then cached). Every failure after the phone was chosen, a write in
// progress with nothing cached among them, is wallpaper_unavailable.
AppTask<Image> device_wallpaper(AppContext context, DeviceRequest requested);

// <cache>/devices/<device_folder_name(udid)>/cache (the cache folder is the
// data folder on macOS); nothing is created.
std::filesystem::path device_cache_dir(const std::filesystem::path& cache_folder, std::string_view udid);

// A name safe on any file system for any id, distinct for distinct ids:
// its first 80 characters with every one that is not an ASCII letter, digit,
// "-", "." or "_" made "_" and final dots dropped, then "-" and the FNV-1a
// 64-bit hash of the whole id in 16 lower-case hex digits.
std::string device_folder_name(std::string_view id);

// Writes the file, making its missing folders 0700 (the cache shows which
// apps the person has); every failure is ignored, so a failed write only
// means fetching again next time.
void write_cache_file(const std::filesystem::path& path, std::string_view bytes);

// The file's bytes while its modification time is less than `max_age`
// (whole seconds) from now, before or after: a clock set back does not keep
// a file fresh for ever. None when it is older or cannot be read.
std::optional<std::string> read_fresh_cache_file(const std::filesystem::path& path, std::chrono::seconds max_age);

}  // namespace app
