/*
 * Works out the Home Screen grid of a device, writes it as JSON and gives devices readable names.
 * grid_metrics starts from the typical values of the device class, replaces those for which
 * metric_value accepts a reported number, and names the others in the fallback text. Bad input is
 * not an error here: even metrics that are not a dictionary give a complete grid.
 */
#include "core/grid.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/device_records.h"

namespace core {
namespace {

// The phone reports small counts; anything outside 1..64 is not a grid.
constexpr double max_metric = 64;

// Accepts whole numbers in either numeric form: 4 and 4.0 give 4, while 0, 4.5 and 65 give none.
// The range is checked before the cast, since converting a real that does not fit is undefined.
std::optional<std::uint32_t> metric_value(const plist::Value& value) {
  if (auto i = value.as_integer()) {
    if (*i >= 1 && *i <= static_cast<plist::Int128>(max_metric)) return static_cast<std::uint32_t>(*i);
    return std::nullopt;
  }
  if (auto r = value.as_real()) {
    if (std::isfinite(*r) && std::floor(*r) == *r && *r >= 1 && *r <= max_metric)
      return static_cast<std::uint32_t>(*r);
  }
  return std::nullopt;
}

// Folds only the ASCII letters, so the result does not depend on the locale. The size check keeps
// the index within both strings.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Every class other than iPad, an empty one included, gets the phone values.
Grid typical_grid(std::string_view device_class) {
  if (equals_ignoring_case(device_class, "ipad"))
    return Grid{.columns = 5, .rows = 6, .dock_max = 26, .folder_columns = 4, .folder_rows = 4};
  return Grid{.columns = 4, .rows = 6, .dock_max = 4, .folder_columns = 3, .folder_rows = 3};
}

Grid grid_metrics(const plist::Value& metrics, std::string_view device_class) {
  Grid grid = typical_grid(device_class);
  // Pairs each field of the local grid with its key, so the loop below writes straight into grid.
  const std::array<std::pair<std::uint32_t*, std::string_view>, 5> fields = {{
      {&grid.columns, "homeScreenIconColumns"},
      {&grid.rows, "homeScreenIconRows"},
      {&grid.dock_max, "homeScreenIconDockMaxCount"},
      {&grid.folder_columns, "homeScreenIconFolderColumns"},
      {&grid.folder_rows, "homeScreenIconFolderRows"},
  }};
  const plist::Dictionary* dict = metrics.as_dict();
  std::vector<std::string_view> missing;
  for (const auto& [field, key] : fields) {
    const plist::Value* value = dict ? dict->find(key) : nullptr;
    // A value of the wrong type or out of range counts as not reported, and its field keeps the
    // typical value.
    if (auto n = value ? metric_value(*value) : std::nullopt)
      *field = *n;
    else
      missing.push_back(key);
  }
  // If only the rows are missing for class "iPhone", the text reads "the device did not report
  // homeScreenIconRows; typical iPhone values were used". With all five reported, fallback is not
  // set here.
  if (!missing.empty())
    grid.fallback =
        fmt::format("the device did not report {}; typical {} values were used", fmt::join(missing, ", "), device_class);
  return grid;
}

nlohmann::ordered_json grid_to_json(const Grid& grid) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["columns"] = grid.columns;
  out["rows"] = grid.rows;
  out["dock_max"] = grid.dock_max;
  out["folder_columns"] = grid.folder_columns;
  out["folder_rows"] = grid.folder_rows;
  // The key is left out, not null, when there is no fallback text.
  if (grid.fallback) out["fallback"] = *grid.fallback;
  return out;
}

std::string product_marketing_name(std::string_view product_type, std::string_view device_class) {
  static constexpr std::pair<std::string_view, std::string_view> names[] = {
      {"iPhone12,1", "iPhone 11"},
      {"iPhone12,3", "iPhone 11 Pro"},
      {"iPhone12,5", "iPhone 11 Pro Max"},
      {"iPhone12,8", "iPhone SE (2nd generation)"},
      {"iPhone13,1", "iPhone 12 mini"},
      {"iPhone13,2", "iPhone 12"},
      {"iPhone13,3", "iPhone 12 Pro"},
      {"iPhone13,4", "iPhone 12 Pro Max"},
      {"iPhone14,2", "iPhone 13 Pro"},
      {"iPhone14,3", "iPhone 13 Pro Max"},
      {"iPhone14,4", "iPhone 13 mini"},
      {"iPhone14,5", "iPhone 13"},
      {"iPhone14,6", "iPhone SE (3rd generation)"},
      {"iPhone14,7", "iPhone 14"},
      {"iPhone14,8", "iPhone 14 Plus"},
      {"iPhone15,2", "iPhone 14 Pro"},
      {"iPhone15,3", "iPhone 14 Pro Max"},
      {"iPhone15,4", "iPhone 15"},
      {"iPhone15,5", "iPhone 15 Plus"},
      {"iPhone16,1", "iPhone 15 Pro"},
      {"iPhone16,2", "iPhone 15 Pro Max"},
      {"iPhone17,1", "iPhone 16 Pro"},
      {"iPhone17,2", "iPhone 16 Pro Max"},
      {"iPhone17,3", "iPhone 16"},
      {"iPhone17,4", "iPhone 16 Plus"},
      {"iPhone17,5", "iPhone 16e"},
      {"iPhone19,4", "iPhone Duo"},
  };
  // The match is exact, case included. An unlisted type falls back to the device class as given,
  // and to a general phrase when that is empty, so the result is never empty.
  for (const auto& [type, name] : names)
    if (type == product_type) return std::string(name);
  if (!device_class.empty()) return std::string(device_class);
  return "iPhone or iPad";
}

std::string product_marketing_name(const DeviceInfo& info) {
  return product_marketing_name(info.product_type, info.device_class);
}

}  // namespace core
