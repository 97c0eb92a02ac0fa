#pragma once
// The per-phone setting that allows changes over Wi-Fi, kept in
// "wifi-changes.json" in the data folder, and the choice of the phone a
// `wifi` command acts on.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/app_error.h"

namespace app {

// The phone a `wifi` command acts on: the requested udid; else the only
// phone with a Wi-Fi record (several: bad_request naming them); else the one
// select_device chooses. The demo has no records and always takes the
// latter. Whatever the way, the udid must be ASCII letters, digits and "-",
// so it can name files: "Not a device identifier: {}." otherwise.
AppTask<std::string> wifi_device_udid(AppContext context, std::optional<std::string> requested);

std::filesystem::path wifi_changes_path(const std::filesystem::path& data_folder);

// The file's members. A file that is missing, unreadable, larger than
// 1 MiB, not JSON or not an object of booleans reads as empty: all off.
std::map<std::string, bool> read_wifi_changes(const std::filesystem::path& path);

// True only when the file's member for the udid is true.
bool wifi_changes_on(const std::filesystem::path& data_folder, std::string_view udid);

// Turning on sets the member to true; turning off removes it. The file is
// written with only true members, sorted, two-space indentation and a final
// newline, through a new private temporary file beside it that is flushed
// and renamed over it; a damaged file is rewritten from scratch. Fails with
// "storage": "Could not save the Wi-Fi setting ({})."
AppResult<void> set_wifi_changes(const std::filesystem::path& data_folder, std::string_view udid, bool on);

}  // namespace app
