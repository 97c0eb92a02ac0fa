/*
 * Converts phone and app records to ordered JSON and back. The writers build each object member by
 * member, nesting the transport and kind forms inside the device and app forms. The readers take
 * an already parsed node and either return a complete record or pass the first error up through
 * TRY, so a caller never receives a half-filled one. Writers and readers share the transport word
 * table, but member names are spelled out on both sides and must be changed together.
 */
#include "core/device_records.h"

#include <nlohmann/json.hpp>

#include <array>

#include "base/result.h"

namespace core {
namespace {

using base::JsonNode;
using base::JsonResult;

// Indexed by the enumerator's value in both directions, so the order must match enum Transport:
// "network" at index 1 is Transport::network. Swapping the words would silently change the meaning
// of stored records.
constexpr std::array<std::string_view, 2> transport_words = {"usb", "network"};
// Used only to list the accepted words in errors; read_app_kind compares against its own literals,
// so a new kind needs both.
constexpr std::array<std::string_view, 3> kind_words = {"user", "system", "other"};

// Reads a string member into `out`; used by the record readers' field loops.
JsonResult<void> read_string_into(const JsonNode& node, std::string& out) {
  out = TRY(base::read_json_string(node));
  return {};
}

JsonResult<void> read_bool_into(const JsonNode& node, bool& out) {
  out = TRY(base::read_json_bool(node));
  return {};
}

}  // namespace

// An empty optional equals neither word and so falls through to other(""). The comparison is
// case-sensitive: "user" becomes other("user"), not the user kind.
AppKind app_kind_from_type(std::optional<std::string_view> application_type) {
  if (application_type == "User") return AppKind::user();
  if (application_type == "System") return AppKind::system();
  return AppKind::other(std::string(application_type.value_or("")));
}

std::string_view to_string(Transport transport) {
  return transport_words[static_cast<std::size_t>(transport)];
}

nlohmann::ordered_json to_json(Transport transport) { return std::string(to_string(transport)); }

// The two fixed kinds become plain strings, while any other kind becomes a one-member object that
// carries its word, such as {"other": "Internal"}. That keeps a phone's word "user" distinct from
// the user kind.
nlohmann::ordered_json to_json(const AppKind& kind) {
  switch (kind.type) {
    case AppKind::Type::user: return "user";
    case AppKind::Type::system: return "system";
    case AppKind::Type::other: {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      out["other"] = kind.word;
      return out;
    }
  }
  // Reached only when type holds a value outside the enumerators, since each case above returns.
  return "user";
}

nlohmann::ordered_json to_json(const DeviceInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["udid"] = info.udid;
  out["transport"] = to_json(info.transport);
  out["name"] = info.name;
  out["product_type"] = info.product_type;
  out["product_version"] = info.product_version;
  out["build_version"] = info.build_version;
  out["device_class"] = info.device_class;
  return out;
}

nlohmann::ordered_json to_json(const InstalledApp& app) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["bundle_id"] = app.bundle_id;
  // A missing name is written as null rather than left out, so the member is present in each app
  // object.
  out["name"] = app.name ? nlohmann::ordered_json(*app.name) : nlohmann::ordered_json(nullptr);
  out["kind"] = to_json(app.kind);
  out["hidden"] = app.hidden;
  out["placeholder"] = app.placeholder;
  return out;
}

nlohmann::ordered_json to_json(const std::vector<InstalledApp>& apps) {
  // Starting from an explicit array makes an empty list come out as [] instead of null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& app : apps) out.push_back(to_json(app));
  return out;
}

JsonResult<Transport> read_transport(const JsonNode& node) {
  if (!node.is_string()) return std::unexpected(base::invalid_type(node, "enum Transport"));
  for (std::size_t i = 0; i < transport_words.size(); ++i)
    if (node.string == transport_words[i]) return static_cast<Transport>(i);
  return std::unexpected(base::unknown_variant(node.string, transport_words, node.end));
}

JsonResult<AppKind> read_app_kind(const JsonNode& node) {
  if (node.is_string()) {
    if (node.string == "user") return AppKind::user();
    if (node.string == "system") return AppKind::system();
    // "other" names the variant but leaves out the word it must carry.
    if (node.string == "other") return std::unexpected(base::invalid_type(node, "enum AppKind"));
    return std::unexpected(base::unknown_variant(node.string, kind_words, node.end));
  }
  // The size check must come before front(), which is undefined on an empty vector; {} is
  // therefore refused here.
  if (!node.is_object() || node.members.size() != 1) return std::unexpected(base::invalid_type(node, "enum AppKind"));
  const auto& member = node.members.front();
  if (member.key == "other") {
    std::string word = TRY(base::read_json_string(member.value));
    return AppKind::other(std::move(word));
  }
  // A known word in the wrong shape, such as {"user": null}, is reported as a type error, not as
  // an unknown word.
  if (member.key == "user" || member.key == "system")
    return std::unexpected(base::invalid_type(node, "enum AppKind"));
  return std::unexpected(base::unknown_variant(member.key, kind_words, member.key_end));
}

JsonResult<DeviceInfo> read_device_info(const JsonNode& node) {
  // The callback below receives a position in this table, so the order here and the case numbers
  // must change together; the default case is index 6, device_class.
  static constexpr base::JsonField fields[] = {
      {"udid"}, {"transport"}, {"name"}, {"product_type"}, {"product_version"}, {"build_version"}, {"device_class"},
  };
  DeviceInfo info;
  TRY_VOID(base::read_json_fields(
      node, "struct DeviceInfo", fields, base::UnknownFields::skip,
      [&](std::size_t field, const JsonNode& value) -> JsonResult<void> {
        switch (field) {
          case 0: return read_string_into(value, info.udid);
          case 1: info.transport = TRY(read_transport(value)); return {};
          case 2: return read_string_into(value, info.name);
          case 3: return read_string_into(value, info.product_type);
          case 4: return read_string_into(value, info.product_version);
          case 5: return read_string_into(value, info.build_version);
          default: return read_string_into(value, info.device_class);
        }
      }));
  return info;
}

JsonResult<InstalledApp> read_installed_app(const JsonNode& node) {
  static constexpr base::JsonField fields[] = {
      {"bundle_id"}, {"name", false}, {"kind"}, {"hidden"}, {"placeholder"},
  };
  InstalledApp app;
  TRY_VOID(base::read_json_fields(
      node, "struct InstalledApp", fields, base::UnknownFields::skip,
      [&](std::size_t field, const JsonNode& value) -> JsonResult<void> {
        switch (field) {
          case 0: return read_string_into(value, app.bundle_id);
          case 1:
            // Null clears the name, mirroring the writer, while "" stays a present but empty name,
            // so the two survive a round trip as different values.
            if (value.is_null()) {
              app.name.reset();
            } else {
              app.name = TRY(base::read_json_string(value));
            }
            return {};
          case 2: app.kind = TRY(read_app_kind(value)); return {};
          case 3: return read_bool_into(value, app.hidden);
          default: return read_bool_into(value, app.placeholder);
        }
      }));
  return app;
}

JsonResult<std::vector<InstalledApp>> read_installed_apps(const JsonNode& node) {
  if (!node.is_array()) return std::unexpected(base::invalid_type(node, "a sequence"));
  std::vector<InstalledApp> apps;
  apps.reserve(node.elements.size());
  // The first unreadable app fails the whole list; the apps already read are dropped.
  for (const auto& element : node.elements) apps.push_back(TRY(read_installed_app(element)));
  return apps;
}

}  // namespace core
