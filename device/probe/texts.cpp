/*
 * Turns property lists, device records and results into the text that the probe's lines and files
 * carry. The functions keep no state between calls: each reads its argument and returns a string
 * or an optional identifier. The icon state gets the closest look: one walk over the tree gathers
 * keys, types and web clip addresses for the inspection text, and two searches pull out an
 * identifier from it. Missing or oddly typed input gives "?" or no value instead of an error.
 */
#include "device/probe/texts.h"

#include <limits>
#include <map>
#include <set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "device-protocol/error.h"
#include "device/value_debug.h"

namespace device::probe {
namespace {

// Past this many characters a value's text is cut: the lines stay short
// enough to read while the file beside them holds the whole reply.
constexpr std::size_t value_text_limit = 300;

template <class T, class F>
std::string list_text(const std::vector<T>& items, F&& text) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += text(items[i]);
  }
  return out + "]";
}

// What one walk collects. The map and the sets are ordered and drop duplicates, so the inspection
// text lists keys alphabetically and names each type once per key.
struct Inventory {
  std::map<std::string, std::set<std::string>> keys;
  std::vector<std::string> web_clip_urls;
};

// Visits the tree depth first and records dictionary keys at every depth; arrays add no key of
// their own, and plain values end the descent. For [{a: 1}, {a: "x"}] the key a ends up with the
// types integer and string.
void walk(const plist::Value& value, Inventory& inventory) {
  if (const plist::Array* array = value.as_array()) {
    for (const plist::Value& element : *array) walk(element, inventory);
    return;
  }
  const plist::Dictionary* dict = value.as_dict();
  if (!dict) return;
  for (const auto& [key, element] : *dict) {
    inventory.keys[key].insert(std::string(plist_type_name(element)));
    if (key == "webClipURL") {
      const std::string* text = element.as_string();
      // An address that is not a string is entered as an empty one, so the total still counts it
      // while the "/" count does not.
      inventory.web_clip_urls.push_back(text ? *text : std::string());
    }
    walk(element, inventory);
  }
}

// The number as a 64-bit float in shortest form, or "?".
std::string metric_text(const std::optional<plist::Value>& reply, std::string_view key) {
  if (!reply) return "?";
  const plist::Dictionary* dict = reply->as_dict();
  if (!dict) return "?";
  const plist::Value* value = dict->find(key);
  if (!value) return "?";
  if (value->is_real()) return fmt::format("{}", *value->as_real());
  if (value->is_integer()) {
    const plist::Int128 number = *value->as_integer();
    const plist::Int128 low = std::numeric_limits<std::int64_t>::min();
    const plist::Int128 high = std::numeric_limits<std::int64_t>::max();
    // Integers outside the signed 64-bit range give "?", for example 9223372036854775808, one
    // above the maximum. The test has to precede the narrowing cast below, which could change such
    // a value.
    if (number < low || number > high) return "?";
    // Going through double makes an integer 4 print the same as a real 4.0. Above 2 to the power
    // 53 the conversion may round.
    return fmt::format("{}", static_cast<double>(static_cast<std::int64_t>(number)));
  }
  return "?";
}

std::string debug_quoted(std::string_view text) { return tethrix::quoted_for_diagnostic(text); }

}  // namespace

std::string_view plist_type_name(const plist::Value& value) {
  using Type = plist::Value::Type;
  switch (value.type()) {
    case Type::array:
      return "array";
    case Type::dictionary:
      return "dict";
    case Type::boolean:
      return "bool";
    case Type::data:
      return "data";
    case Type::date:
      return "date";
    case Type::real:
      return "real";
    case Type::integer:
      return "integer";
    case Type::string:
      return "string";
    case Type::uid:
      return "uid";
  }
  // Reached for a type value outside the cases above. Leaving out a default lets a compiler that
  // checks enum switches point at a newly added type.
  return "?";
}

std::string describe_shape(const plist::Value& value) {
  if (const plist::Array* array = value.as_array()) {
    std::vector<std::size_t> counts;
    for (const plist::Value& element : *array) {
      const plist::Array* inner = element.as_array();
      // An element that is not itself an array counts as 0 items, so the counts stay in step with
      // the elements: [[a, b], "x"] is described as 2 lists with items [2, 0].
      counts.push_back(inner ? inner->size() : 0);
    }
    return fmt::format("array of {} lists (Dock, then pages?), items per list {}", array->size(),
                       list_text(counts, [](std::size_t n) { return std::to_string(n); }));
  }
  if (const plist::Dictionary* dict = value.as_dict()) {
    std::vector<std::string> keys;
    for (const auto& [key, element] : *dict) keys.push_back(key);
    return fmt::format("dict with root keys {}", list_text(keys, [](const std::string& k) { return debug_quoted(k); }));
  }
  return fmt::format("a {}", plist_type_name(value));
}

// Walks the tree once and writes everything from the collected inventory. The shape line looks at
// the root alone, while the keys, types and counts come from all depths.
std::string inspect_icon_state(const plist::Value& icon_state) {
  Inventory inventory;
  walk(icon_state, inventory);
  std::string out = "shape: " + describe_shape(icon_state) + "\n\nkeys (types seen):\n";
  for (const auto& [key, types] : inventory.keys) {
    std::string joined;
    for (const std::string& type : types) joined += (joined.empty() ? "" : ", ") + type;
    out += fmt::format("  {}: {}\n", key, joined);
  }
  std::size_t slashes = 0;
  for (const std::string& url : inventory.web_clip_urls)
    if (url == "/") ++slashes;
  out += fmt::format("\nwebClipURL values: {}, of which \"/\": {}\n", inventory.web_clip_urls.size(), slashes);
  // Presence means that the key occurs in some dictionary of the tree, at whatever depth.
  for (const char* key : {"ignored", "listMetadata", "listUniqueIdentifiers", "uniqueIdentifier", "today"})
    out += fmt::format("{} present: {}\n", key, inventory.keys.contains(key));
  return out;
}

std::string screen_summary(const std::optional<plist::Value>& metrics, const std::optional<plist::Value>& orientation) {
  // Each figure is looked up by itself, so one missing key puts a "?" in its place and the rest of
  // the line still carries its numbers.
  auto m = [&](std::string_view key) { return metric_text(metrics, key); };
  return fmt::format("orientation {}; {} x {}, Dock {}, folders {} x {}, {} pages, {} x {} pt, icon {} x {} pt",
                     metric_text(orientation, "interfaceOrientation"), m("homeScreenIconColumns"),
                     m("homeScreenIconRows"), m("homeScreenIconDockMaxCount"), m("homeScreenIconFolderColumns"),
                     m("homeScreenIconFolderRows"), m("homeScreenIconMaxPages"), m("homeScreenWidth"),
                     m("homeScreenHeight"), m("homeScreenIconWidth"), m("homeScreenIconHeight"));
}

std::string value_text(const plist::Value& value) {
  std::string text = value_debug(value);
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size(); ++count) {
    // The test runs while text remains, so exactly 300 characters pass uncut and 301 become the
    // first 300 plus "...". Stepping by code point keeps the cut from falling inside a multi-byte
    // character.
    if (count == value_text_limit) return text.substr(0, at) + "...";
    at += base::next_code_point(text, at).length;
  }
  return text;
}

std::string wallpaper_detail(const std::optional<core::WallpaperPicture>& picture) {
  if (picture && picture->kind == core::WallpaperPicture::Kind::stored)
    return fmt::format("stored wallpaper image, {} bytes", picture->png.size());
  if (picture && picture->kind == core::WallpaperPicture::Kind::preview)
    return fmt::format("rendered Home Screen preview, {} bytes", picture->png.size());
  // Covers an absent picture as well as one of a kind not handled above.
  return "None: neither request gave a picture";
}

// Looks at the first item of the first list and nowhere else. An empty first list, an item that is
// not a dictionary or one without a string identifier gives none, even if a later item would have
// one.
std::optional<std::string> first_dock_item_id(const plist::Value& icon_state) {
  const plist::Array* lists = icon_state.as_array();
  if (!lists || lists->empty()) return std::nullopt;
  const plist::Array* dock = lists->front().as_array();
  if (!dock || dock->empty()) return std::nullopt;
  const plist::Dictionary* item = dock->front().as_dict();
  if (!item) return std::nullopt;
  if (const std::string* id = item->find_string("displayIdentifier")) return *id;
  return std::nullopt;
}

// Searches depth first and returns the first identifier met, in array order and in the
// dictionary's own iteration order.
std::optional<std::string> first_web_clip_id(const plist::Value& icon_state) {
  if (const plist::Array* array = icon_state.as_array()) {
    for (const plist::Value& element : *array)
      if (auto found = first_web_clip_id(element)) return found;
    return std::nullopt;
  }
  const plist::Dictionary* dict = icon_state.as_dict();
  if (!dict) return std::nullopt;
  // A dictionary with this key is taken as the web clip itself. Without a string identifier it
  // gives none and its children are not searched, but the caller's loop goes on to its siblings.
  if (dict->contains("webClipURL")) {
    if (const std::string* id = dict->find_string("displayIdentifier")) return *id;
    return std::nullopt;
  }
  for (const auto& [key, element] : *dict)
    if (auto found = first_web_clip_id(element)) return found;
  return std::nullopt;
}

std::string rsd_service_line(std::string_view name, std::uint16_t port) { return fmt::format("{} {}\n", name, port); }

std::string usbmuxd_record_debug(const tethrix::UsbmuxdDevice& record) {
  // The last branch below uses std::get, which throws on a mismatch, so a further alternative in
  // the variant needs a branch of its own before it.
  std::string type;
  if (std::holds_alternative<tethrix::UsbmuxdUsb>(record.connection_type))
    type = "Usb";
  else if (const auto* network = std::get_if<tethrix::UsbmuxdNetwork>(&record.connection_type))
    type = "Network(" + network->address.to_string() + ")";
  else
    type = "Unknown(" + debug_quoted(std::get<tethrix::UsbmuxdUnknown>(record.connection_type).text) + ")";
  return fmt::format("UsbmuxdDevice {{ connection_type: {}, udid: {}, device_id: {} }}", type,
                     debug_quoted(record.udid), record.device_id);
}

std::string device_info_debug(const core::DeviceInfo& info) {
  return fmt::format(
      "DeviceInfo {{\n    udid: {},\n    transport: {},\n    name: {},\n    product_type: {},\n"
      "    product_version: {},\n    build_version: {},\n    device_class: {},\n}}",
      debug_quoted(info.udid), info.transport == core::Transport::usb ? "Usb" : "Network", debug_quoted(info.name),
      debug_quoted(info.product_type), debug_quoted(info.product_version), debug_quoted(info.build_version),
      debug_quoted(info.device_class));
}

std::string_view lock_state_debug(LockState state) { return lock_state_label(state); }

std::string value_result_debug(const std::expected<plist::Value, DeviceError>& result) {
  // The value is written in full here, without the cut that value_text makes.
  if (result) return "Ok(" + value_debug(*result) + ")";
  return "Err(" + result.error().debug() + ")";
}

std::string lock_result_debug(const std::expected<LockState, DeviceError>& result) {
  if (result) return "Ok(" + std::string(lock_state_debug(*result)) + ")";
  return "Err(" + result.error().debug() + ")";
}

std::string app_kind_debug(const core::AppKind& kind) {
  switch (kind.type) {
    case core::AppKind::Type::user:
      return "User";
    case core::AppKind::Type::system:
      return "System";
    case core::AppKind::Type::other:
      return "Other(" + debug_quoted(kind.word) + ")";
  }
  // Reached when the type matches none of the cases, so there is no word to quote.
  return "Other";
}

}  // namespace device::probe
