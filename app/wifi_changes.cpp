/*
 * Keeps the set of phones that may be changed over Wi-Fi in one small JSON file, and settles which
 * phone a command means. A change reads the whole file into a map, alters one entry and replaces
 * the file through a temporary one, so readers see the old content or the new. Reading never
 * reports an error: whatever cannot be understood counts as off. Saving does report failures.
 */
#include "app/wifi_changes.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "app/devices.h"
#include "base/platform.h"
#include "base/result.h"
#include "base/text.h"
#include "device/wifi/record_files.h"

namespace app {

namespace {

// Far above any real settings file (a few dozen bytes per phone); a bigger
// one is not ours and reads as empty rather than filling memory.
constexpr std::size_t max_settings_bytes = 1024 * 1024;

// Dots and slashes fail the test, so an accepted value cannot climb out of a folder when used in a
// file name. The explicit ranges keep the answer independent of the locale, and an empty string is
// refused.
bool is_device_identifier(std::string_view udid) {
  if (udid.empty()) return false;
  for (const char c : udid) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Call it straight after the failed system call, since a later call can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// A name nobody can guess ahead, so no other user can plant a file or link
// under it; O_EXCL and O_NOFOLLOW refuse one that is there anyway.
base::SysResult<std::filesystem::path> temporary_name(const std::filesystem::path& target) {
  std::array<std::uint8_t, 8> random{};
  if (auto filled = base::random_bytes(random); !filled) return std::unexpected(filled.error());
  std::string suffix;
  // Two digits a byte, with a leading zero where needed: 10 becomes "0a", and the eight bytes give
  // 16 characters.
  for (const std::uint8_t byte : random) suffix += fmt::format("{:02x}", byte);
  return target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().string(), suffix);
}

// Writes `text` to a fresh private file beside `target`, flushes it to disk
// and renames it over the target. Leaves no temporary file behind.
base::SysResult<void> replace_file(const std::filesystem::path& target, std::string_view text) {
  auto temporary = temporary_name(target);
  if (!temporary) return std::unexpected(temporary.error());
  base::UniqueFd fd(::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           base::private_file_mode));
  if (!fd) return std::unexpected(last_error());
  // The error arrives as a value taken before the clean-up, so closing and unlinking cannot
  // replace it with an errno of their own.
  const auto discard = [&](std::error_code error) -> base::SysResult<void> {
    (void)fd.close();
    (void)::unlink(temporary->c_str());
    return std::unexpected(error);
  };
  if (auto written = base::write_all(fd.get(), base::as_bytes(text)); !written) return discard(written.error());
  if (auto flushed = base::full_flush(fd.get()); !flushed) return discard(flushed.error());
  // Closed before the rename because close can still report a failed write, and the old file must
  // stay in place then.
  if (auto closed = fd.close(); !closed) return discard(closed.error());
  // Both names are in the same folder, so the rename stays within one directory and replaces the
  // target in a single step.
  if (::rename(temporary->c_str(), target.c_str()) != 0) {
    const std::error_code error = last_error();
    (void)::unlink(temporary->c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

AppTask<std::string> wifi_device_udid(AppContext context, std::optional<std::string> requested) {
  std::string udid;
  if (requested) {
    udid = std::move(*requested);
  } else {
    std::vector<std::string> recorded;
    // In the demo the list stays empty, which leads to select_device below.
    if (!context.demo()) recorded = device::wifi::list_wifi_records(context.data_folder() / "wifi");
    if (recorded.size() > 1) co_return std::unexpected(app_error_several_wifi_phones(fmt::format("{}", fmt::join(recorded, ", "))));
    if (recorded.size() == 1) {
      udid = std::move(recorded.front());
    } else {
      CO_TRY(core::ListedDevice device, co_await select_device(context, std::nullopt));
      udid = std::move(device.udid);
    }
  }
  if (!is_device_identifier(udid)) co_return std::unexpected(app_error_not_device_identifier(udid));
  co_return udid;
}

std::filesystem::path wifi_changes_path(const std::filesystem::path& data_folder) {
  return data_folder / "wifi-changes.json";
}

std::map<std::string, bool> read_wifi_changes(const std::filesystem::path& path) {
  std::map<std::string, bool> settings;
  auto text = base::read_whole_file(path, max_settings_bytes);
  if (!text) return settings;
  // With exceptions off, a parse error gives a discarded value, which is not an object and so
  // takes the same exit as other wrong content.
  const nlohmann::json value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return settings;
  for (const auto& [udid, on] : value.items()) {
    // One member that is not a boolean voids the whole file, including the entries already
    // collected.
    if (!on.is_boolean()) return {};
    settings.emplace(udid, on.get<bool>());
  }
  return settings;
}

bool wifi_changes_on(const std::filesystem::path& data_folder, std::string_view udid) {
  const std::map<std::string, bool> settings = read_wifi_changes(wifi_changes_path(data_folder));
  const auto it = settings.find(std::string(udid));
  return it != settings.end() && it->second;
}

AppResult<void> set_wifi_changes(const std::filesystem::path& data_folder, std::string_view udid, bool on) {
  const std::filesystem::path path = wifi_changes_path(data_folder);
  std::map<std::string, bool> settings = read_wifi_changes(path);
  if (on)
    settings.insert_or_assign(std::string(udid), true);
  else
    settings.erase(std::string(udid));
  nlohmann::json document = nlohmann::json::object();
  // False members are dropped on the way: if the file holds A as false and B as true, turning on C
  // writes only B and C.
  for (const auto& [key, value] : settings)
    if (value) document[key] = true;
  // The members come out sorted: nlohmann::json keeps its object in a map.
  const std::string text = base::pretty_json(document) + "\n";

  std::error_code error;
  // A folder that already exists is not an error here, so this also serves the first save.
  std::filesystem::create_directories(data_folder, error);
  if (error) return std::unexpected(app_error_wifi_setting_storage(error.message()));
  if (auto replaced = replace_file(path, text); !replaced)
    return std::unexpected(app_error_wifi_setting_storage(replaced.error().message()));
  return {};
}

}  // namespace app
