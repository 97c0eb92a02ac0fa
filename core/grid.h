#pragma once
// The phone's Home Screen grid: icons per page and Dock, and the size of a
// folder page, from the phone's icon metrics with typical values for what it
// did not report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "plist/value.h"

namespace core {

struct DeviceInfo;  // core/device_records.h

struct Grid {
  // Says which values the phone did not report; absent when it reported all.
  std::optional<std::string> fallback;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::uint32_t dock_max = 0;
  std::uint32_t folder_columns = 0;
  std::uint32_t folder_rows = 0;
  friend bool operator==(const Grid&, const Grid&) = default;
};

// The phone's values where each is a whole number from 1 to 64 (an integer,
// or a real without fraction), typical ones elsewhere, named in `fallback`.
Grid grid_metrics(const plist::Value& metrics, std::string_view device_class);
// iPad values for the device class "ipad" in any letter case, else iPhone's.
Grid typical_grid(std::string_view device_class);
// Members columns, rows, dock_max, folder_columns, folder_rows, then
// fallback only when present.
nlohmann::ordered_json grid_to_json(const Grid& grid);

// "iPhone 15 Pro" for "iPhone16,1"; unknown types fall back to the device
// class, then to "iPhone or iPad".
std::string product_marketing_name(std::string_view product_type, std::string_view device_class);
std::string product_marketing_name(const DeviceInfo& info);

}  // namespace core
