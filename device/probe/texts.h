#pragma once
// The texts the probe derives from phone replies and records. Pure: no I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/device_records.h"
#include "core/session.h"
#include "device-protocol/usbmuxd/devices.h"
#include "device/error.h"
#include "device/lock_state.h"
#include "plist/value.h"

namespace device::probe {

// "array", "dict", "bool", "data", "date", "real", "integer", "string", "uid".
std::string_view plist_type_name(const plist::Value& value);
// "array of {n} lists (Dock, then pages?), items per list [..]", "dict with
// root keys [..]" or "a {type}".
std::string describe_shape(const plist::Value& value);
// The key inventory of an icon state: its shape, every key with the types
// seen under it, the webClipURL values and whether five telling keys occur.
std::string inspect_icon_state(const plist::Value& icon_state);
// "orientation {}; {} x {}, Dock {}, folders {} x {}, {} pages, {} x {} pt,
// icon {} x {} pt": each number in shortest form, "?" when it is missing.
std::string screen_summary(const std::optional<plist::Value>& metrics, const std::optional<plist::Value>& orientation);
// The value's debug form, cut to 300 characters and "..." past that.
std::string value_text(const plist::Value& value);
std::string wallpaper_detail(const std::optional<core::WallpaperPicture>& picture);
std::optional<std::string> first_dock_item_id(const plist::Value& icon_state);
std::optional<std::string> first_web_clip_id(const plist::Value& icon_state);
// "{name} {port}\n".
std::string rsd_service_line(std::string_view name, std::uint16_t port);

// Debug forms for the text files.
std::string usbmuxd_record_debug(const tethrix::UsbmuxdDevice& record);
// The type name, then one field per line, indented.
std::string device_info_debug(const core::DeviceInfo& info);
std::string_view lock_state_debug(LockState state);
// Ok(value) or Err(error), for a value read and for a lock state.
std::string value_result_debug(const std::expected<plist::Value, DeviceError>& result);
std::string lock_result_debug(const std::expected<LockState, DeviceError>& result);
// User, System, or Other("word").
std::string app_kind_debug(const core::AppKind& kind);

}  // namespace device::probe
