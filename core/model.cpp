/*
 * Reads names, ids and sizes out of the items' raw entries, keeps new ids unique and lists a
 * layout's items with their places. The accessors rest on raw_text and raw_has, which find nothing
 * in an entry that is not a dictionary, so callers need not check its form first. Names and sizes
 * are worked out anew at each call, so a change made through set_raw_string shows in the next one.
 * Text views and item pointers handed out stay valid only while the item or layout they came from
 * is neither changed nor destroyed. Only IdSet carries state from call to call.
 */
#include "core/model.h"

#include <fmt/format.h>

#include <functional>

#include "core/model_internal.h"

namespace core {
namespace {

const plist::Dictionary* raw_dict(const Item& item) { return item.raw.as_dict(); }

// An item is added before its folder pages are walked, which puts a folder ahead of its contents.
// Children get the id of the folder directly around them, not a path of all enclosing folders.
void walk_list(const ItemList& items, const std::function<Place(std::size_t)>& make_place,
               std::vector<PlacedItem>& out) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    out.push_back(PlacedItem{make_place(i), &item});
    for (std::size_t p = 0; p < item.pages.size(); ++p)
      walk_list(
          item.pages[p], [&](std::size_t index) { return Place{FolderPlace{item.id, p, index}}; }, out);
  }
}

}  // namespace

std::string_view json_word(ItemKind kind) {
  switch (kind) {
    case ItemKind::app: return "app";
    case ItemKind::folder: return "folder";
    case ItemKind::web_clip: return "web_clip";
    case ItemKind::widget: return "widget";
    case ItemKind::stack: return "stack";
    case ItemKind::unknown: return "unknown";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // when a new kind lacks a case.
  return "unknown";
}

std::string_view display_word(ItemKind kind) {
  switch (kind) {
    case ItemKind::app: return "app";
    case ItemKind::folder: return "folder";
    case ItemKind::web_clip: return "web clip";
    case ItemKind::widget: return "widget";
    case ItemKind::stack: return "widget stack";
    case ItemKind::unknown: return "unknown item";
  }
  return "unknown item";
}

// Searches json_word backwards, so the two cannot disagree on a word. A new kind must be added to
// this list too, or its word will not be recognised.
std::optional<ItemKind> item_kind_from_json_word(std::string_view word) {
  for (ItemKind k : {ItemKind::app, ItemKind::folder, ItemKind::web_clip, ItemKind::widget, ItemKind::stack,
                     ItemKind::unknown})
    if (json_word(k) == word) return k;
  return std::nullopt;
}

std::optional<NamedSize> WidgetSize::named() const {
  if (text_ == "small") return NamedSize::small;
  if (text_ == "medium") return NamedSize::medium;
  if (text_ == "large") return NamedSize::large;
  if (text_ == "extraLarge") return NamedSize::extra_large;
  return std::nullopt;
}

void IdSet::add(const std::string& id) { ids_.insert(id); }

std::string IdSet::make_unique(const std::string& candidate) {
  if (ids_.insert(candidate).second) return candidate;
  // The counter starts at 2 and is kept per candidate. If "a" and "a#2" are taken, the loop
  // settles on "a#3" and stores 4 for the next call. The reference stays valid because the loop
  // inserts into `ids_` only.
  std::uint64_t& next = next_suffix_.try_emplace(candidate, 2).first->second;
  for (;; ++next) {
    std::string id = fmt::format("{}#{}", candidate, next);
    if (ids_.insert(id).second) {
      ++next;
      return id;
    }
  }
}

std::optional<std::string_view> raw_text(const Item& item, std::string_view key) {
  const plist::Dictionary* dict = raw_dict(item);
  if (!dict) return std::nullopt;
  const std::string* text = dict->find_string(key);
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

bool raw_has(const Item& item, std::string_view key) {
  const plist::Dictionary* dict = raw_dict(item);
  return dict && dict->contains(key);
}

std::string item_display_name(const Item& item) {
  if (auto n = raw_text(item, "displayName")) return std::string(*n);
  if (auto n = raw_text(item, "defaultDisplayName")) return std::string(*n);
  if (item.name) return *item.name;
  return item.id;
}

// Unlike item_display_name this does not fall back to `name` or `id`, so a folder without a title
// gives empty text and not an internal id.
std::string folder_name(const Item& item) {
  if (auto n = raw_text(item, "displayName")) return std::string(*n);
  if (auto n = raw_text(item, "defaultDisplayName")) return std::string(*n);
  return {};
}

std::optional<std::string_view> display_identifier(const Item& item) {
  if (const std::string* bare = item.raw.as_string()) return std::string_view(*bare);
  return raw_text(item, "displayIdentifier");
}

std::optional<std::string_view> bundle_identifier(const Item& item) {
  if (const std::string* bare = item.raw.as_string()) return std::string_view(*bare);
  return raw_text(item, "bundleIdentifier");
}

std::optional<std::string_view> container_bundle_id(const Item& item) {
  return raw_text(item, "containerBundleIdentifier");
}

std::optional<std::string_view> selected_element_id(const Item& item) {
  return raw_text(item, "userSelectedElementIdentifier");
}

std::optional<WidgetSize> widget_size(const Item& item) {
  auto text = raw_text(item, "gridSize");
  if (!text) return std::nullopt;
  return WidgetSize(std::string(*text));
}

// "gridSize" counts for every kind: an app entry with "small" takes 4 cells, not 1.
std::optional<std::uint64_t> slots(const Item& item) {
  const auto size = widget_size(item);
  if (!size) {
    if (model_internal::is_widget_like(item)) return std::nullopt;
    return 1;
  }
  return model_internal::size_cells(*size);
}

std::optional<std::uint64_t> total_slots(std::span<const Item> items) {
  std::uint64_t total = 0;
  for (const Item& item : items) {
    const auto n = slots(item);
    // An unknown size makes the whole sum unknown, since a partial sum would look like a real one.
    // A small widget and three apps give 4 + 3 = 7; an empty list gives 0.
    if (!n) return std::nullopt;
    total += *n;
  }
  return total;
}

bool is_safari_web_app(const Item& item) {
  static constexpr std::string_view safari = "com.apple.mobilesafari";
  if (item.kind != ItemKind::app || bundle_identifier(item) != safari) return false;
  // A missing display id does not count as a web app. An old-form app cannot be one either, as its
  // single string serves as both ids.
  const auto display = display_identifier(item);
  return display && *display != safari;
}

std::optional<std::string_view> app_bundle_id(const Item& item) {
  if (item.kind != ItemKind::app || is_safari_web_app(item)) return std::nullopt;
  // The display id is used only when there is no bundle id.
  if (auto b = bundle_identifier(item)) return b;
  return display_identifier(item);
}

void set_raw_string(Item& item, const std::string& key, std::string text) {
  if (plist::Dictionary* dict = item.raw.as_dict_mut()) dict->set(key, plist::Value(std::move(text)));
}

std::string describe_item(const Item& item) {
  switch (item.kind) {
    case ItemKind::app:
    case ItemKind::unknown: return item_display_name(item);
    case ItemKind::folder: return fmt::format("the \u201c{}\u201d folder", folder_name(item));
    case ItemKind::web_clip: return fmt::format("the web clip {}", item_display_name(item));
    case ItemKind::widget: {
      std::string name = item_display_name(item);
      // A widget named only by its app's bundle id reads better by the
      // id's last part: com.example.weather becomes weather.
      if (auto container = container_bundle_id(item); container && *container == name) {
        // A name without a dot stays whole.
        if (auto dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
      }
      if (auto size = widget_size(item)) return fmt::format("the {} widget ({})", name, size->as_str());
      return fmt::format("the {} widget", name);
    }
    case ItemKind::stack:
      if (auto size = widget_size(item)) return fmt::format("a widget stack ({})", size->as_str());
      return "a widget stack";
  }
  return item.id;
}

std::vector<PlacedItem> items_with_places(const Layout& layout) {
  std::vector<PlacedItem> out;
  walk_list(
      layout.dock, [](std::size_t index) { return Place{DockPlace{index}}; }, out);
  for (std::size_t p = 0; p < layout.pages.size(); ++p)
    walk_list(
        layout.pages[p], [p](std::size_t index) { return Place{PagePlace{p, index}}; }, out);
  return out;
}

}  // namespace core
