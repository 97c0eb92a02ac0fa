#pragma once
// The in-memory Home Screen: the Dock and pages of items, each item keeping
// the phone's own icon-state entry (`raw`) so that everything the model does
// not edit goes back to the phone unchanged. Pure data and pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/time.h"
#include "plist/value.h"

namespace core {

struct InstalledApp;  // core/device_records.h

enum class ItemKind { app, folder, web_clip, widget, stack, unknown };

// "app", "folder", "web_clip", "widget", "stack", "unknown".
std::string_view json_word(ItemKind kind);
// "app", "folder", "web clip", "widget", "widget stack", "unknown item".
std::string_view display_word(ItemKind kind);
std::optional<ItemKind> item_kind_from_json_word(std::string_view word);

enum class NamedSize { small, medium, large, extra_large };

// The text of a raw "gridSize". "small", "medium", "large" and "extraLarge"
// (exactly, case included) are the named sizes; any other text is a size of
// its own, kept and written back as given.
class WidgetSize {
public:
  explicit WidgetSize(std::string text) : text_(std::move(text)) {}
  const std::string& as_str() const { return text_; }
  std::optional<NamedSize> named() const;
  friend bool operator==(const WidgetSize&, const WidgetSize&) = default;

private:
  std::string text_;
};

struct Item;
// A Dock, a page or a folder page, in reading order.
using ItemList = std::vector<Item>;

struct Item {
  ItemKind kind = ItemKind::unknown;
  // Unique within one read, except that apps and ids taken from
  // "displayIdentifier" may repeat.
  std::string id;
  // The entry as the phone gave it: a dictionary, or the bare bundle-id
  // string of an old-form app. A folder's dictionary lacks "iconLists"; its
  // pages live in `pages` and the key is written again on encoding.
  plist::Value raw;
  // The fallback name, below the names in `raw`.
  std::optional<std::string> name;
  // A folder's pages (each may be empty); empty for every other kind.
  std::vector<ItemList> pages;

  friend bool operator==(const Item&, const Item&) = default;
};

struct Layout {
  ItemList dock;
  std::vector<ItemList> pages;  // a page may be empty

  friend bool operator==(const Layout&, const Layout&) = default;
};

// Folders are read, and can be built by ops, at most this many levels deep,
// so that hostile input cannot exhaust the stack of the recursive walks. A
// folder found deeper in an icon state is kept whole as an unknown item.
inline constexpr std::size_t max_folder_depth = 64;

// Where an item sits; every number is a list position from 0.
struct DockPlace {
  std::size_t index = 0;
  friend bool operator==(const DockPlace&, const DockPlace&) = default;
};
struct PagePlace {
  std::size_t page = 0;
  std::size_t index = 0;
  friend bool operator==(const PagePlace&, const PagePlace&) = default;
};
struct FolderPlace {
  std::string folder;  // the folder's id
  std::size_t page = 0;
  std::size_t index = 0;
  friend bool operator==(const FolderPlace&, const FolderPlace&) = default;
};
using Place = std::variant<DockPlace, PagePlace, FolderPlace>;

// The ids in use while one layout is read (or a folder is made by an op).
class IdSet {
public:
  // Adds an id unchecked: two copies of one app keep the same id.
  void add(const std::string& id);
  bool contains(const std::string& id) const { return ids_.contains(id); }
  // The candidate when free, else the candidate with "#2", "#3", ...
  // appended, the first that is free; the result is added.
  std::string make_unique(const std::string& candidate);

private:
  std::unordered_set<std::string> ids_;
  // Ids are never removed, so numbers already found taken need no retry.
  std::unordered_map<std::string, std::uint64_t> next_suffix_;
};

// --- Accessors of the raw entry. A key read "as text" gives nothing when
// the entry is not a dictionary, the key is missing, or its value is not a
// string. Views point into the item.
std::optional<std::string_view> raw_text(const Item& item, std::string_view key);
// Whether the raw entry is a dictionary that holds the key (any value).
bool raw_has(const Item& item, std::string_view key);
// "displayName", else "defaultDisplayName", else `name`, else `id`.
std::string item_display_name(const Item& item);
// A folder's own name: "displayName", else "defaultDisplayName", else "".
std::string folder_name(const Item& item);
// The bare string of an old-form app, else "displayIdentifier".
std::optional<std::string_view> display_identifier(const Item& item);
// The bare string of an old-form app, else "bundleIdentifier".
std::optional<std::string_view> bundle_identifier(const Item& item);
std::optional<std::string_view> container_bundle_id(const Item& item);
std::optional<std::string_view> selected_element_id(const Item& item);
std::optional<WidgetSize> widget_size(const Item& item);
// Cells an item takes: small 4, medium 8, large 16; without "gridSize" 1,
// except widgets and stacks, which then have none; none for extraLarge and
// other sizes.
std::optional<std::uint64_t> slots(const Item& item);
// The sum, or none as soon as one item has none.
std::optional<std::uint64_t> total_slots(std::span<const Item> items);
// An app whose bundle id is Safari's but whose display id is not: a web app
// saved from Safari.
bool is_safari_web_app(const Item& item);
// The bundle id of a real app: none for other kinds and Safari web apps.
std::optional<std::string_view> app_bundle_id(const Item& item);
// Sets a string in a dictionary entry (in place, or appended); does nothing
// to a non-dictionary entry.
void set_raw_string(Item& item, const std::string& key, std::string text);
// A phrase for messages: the app's name, "the “Work” folder",
// "the web clip X", "the Weather widget (small)", "a widget stack (large)".
std::string describe_item(const Item& item);

// --- Walks and naming.
struct PlacedItem {
  Place place;
  const Item* item;  // points into the layout walked
};
// The Dock in order, then each page in order; every folder is followed at
// once by its contents, folder page by folder page, depth first.
std::vector<PlacedItem> items_with_places(const Layout& layout);

// Installed apps' names by bundle id; apps without a name are skipped, a
// later app with the same bundle id replaces an earlier one.
using AppNames = std::unordered_map<std::string, std::string>;
AppNames app_names(const std::vector<InstalledApp>& apps);

// Gives apps without names of their own, and widgets of a named app, the
// installed app's name as `name`.
void apply_display_names(Layout& layout, const std::vector<InstalledApp>& apps);

struct HostApp {
  std::string bundle_id;
  std::optional<std::string> name;
  friend bool operator==(const HostApp&, const HostApp&) = default;
};

struct StackElementView {
  std::optional<HostApp> host;
  std::optional<std::string> widget_kind;
  friend bool operator==(const StackElementView&, const StackElementView&) = default;
};

struct ItemView {
  std::string id;
  ItemKind kind = ItemKind::unknown;
  std::string name;
  std::optional<std::string> bundle_id;
  std::optional<HostApp> host;             // widgets only
  std::optional<std::string> widget_kind;  // widgets only
  std::vector<StackElementView> elements;  // stacks only
  std::optional<WidgetSize> widget_size;
  std::optional<std::uint64_t> slots;
  Place place;
  std::vector<std::vector<ItemView>> pages;  // folders only
  friend bool operator==(const ItemView&, const ItemView&) = default;
};

struct LayoutView {
  std::vector<ItemView> dock;
  std::vector<std::vector<ItemView>> pages;
  friend bool operator==(const LayoutView&, const LayoutView&) = default;
};

LayoutView build_layout_view(const Layout& layout, const std::vector<InstalledApp>& apps);
// The same with a name map already built.
LayoutView build_layout_view(const Layout& layout, const AppNames& names);

// --- Time: every stored timestamp is whole seconds in UTC, such as
// 2025-03-01T08:05:09Z.
using base::floor_to_second;
using base::now_date;

}  // namespace core
