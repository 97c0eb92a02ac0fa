#pragma once
// The records that describe a phone and the apps on it. Their JSON form is
// stored in backup sidecars and read back by every later build, so it is
// fixed: members in declaration order, and one strict reading rule for every
// reader (required members, repeats refused, unknown members skipped).

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"

namespace core {

enum class Transport { usb, network };

struct DeviceInfo {
  std::string udid;
  Transport transport = Transport::usb;
  std::string name;
  std::string product_type;
  std::string product_version;
  std::string build_version;
  std::string device_class;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// The phone's application type: "User", "System", or any other word, kept
// as the phone gave it (empty when it gave none).
struct AppKind {
  enum class Type { user, system, other };
  Type type = Type::user;
  std::string word;  // only for Type::other

  static AppKind user() { return {Type::user, {}}; }
  static AppKind system() { return {Type::system, {}}; }
  static AppKind other(std::string word) { return {Type::other, std::move(word)}; }

  friend bool operator==(const AppKind&, const AppKind&) = default;
};

// Maps the installation proxy's ApplicationType value; nullopt (no type
// given) is other("").
AppKind app_kind_from_type(std::optional<std::string_view> application_type);

struct InstalledApp {
  std::string bundle_id;
  std::optional<std::string> name;
  AppKind kind;
  bool hidden = false;
  bool placeholder = false;

  friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};

// "usb" / "network".
std::string_view to_string(Transport transport);

nlohmann::ordered_json to_json(Transport transport);
nlohmann::ordered_json to_json(const AppKind& kind);
nlohmann::ordered_json to_json(const DeviceInfo& info);
nlohmann::ordered_json to_json(const InstalledApp& app);
nlohmann::ordered_json to_json(const std::vector<InstalledApp>& apps);

// Readers for the JSON forms above. Errors carry the offending value's place;
// turn them into text with base::format_json_error(error, text).
base::JsonResult<Transport> read_transport(const base::JsonNode& node);
base::JsonResult<AppKind> read_app_kind(const base::JsonNode& node);
base::JsonResult<DeviceInfo> read_device_info(const base::JsonNode& node);
base::JsonResult<InstalledApp> read_installed_app(const base::JsonNode& node);
base::JsonResult<std::vector<InstalledApp>> read_installed_apps(const base::JsonNode& node);

}  // namespace core
