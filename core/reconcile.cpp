/*
 * Turns a saved layout into one that can be written to the phone as it is now.
 * reconcile_with_backup gathers the phone's items, the installed apps and the unclaimed widgets
 * and stacks in a ReconcileContext, then walks the Dock and the pages through reconcile_items and
 * reconcile_item, which call each other for folders. The walk marks phone items as used and takes
 * entries out of free, so its order decides who gets a match. Phone items left over that a write
 * cannot remove are then added where they fit. Each item left out, matched by shape or added this
 * way leaves a note.
 */
#include "core/reconcile.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/validate.h"

namespace core {
namespace {

bool has_items(const Item& folder) {
  return std::any_of(folder.pages.begin(), folder.pages.end(), [](const ItemList& page) { return !page.empty(); });
}

// A missing key and a value that is not a string both give empty text, so two items that lack the
// same key still compare equal on it.
std::string text_of(const plist::Dictionary& dict, std::string_view key) {
  const std::string* text = dict.find_string(key);
  return text ? *text : std::string();
}

// Empty parts keep their place between the bars: container "c", bundle "b", no widget identifier
// and type "t" give "c|b||t".
std::string widget_identity(const plist::Dictionary& dict) {
  return fmt::format("{}|{}|{}|{}", text_of(dict, "containerBundleIdentifier"), text_of(dict, "bundleIdentifier"),
                     text_of(dict, "widgetIdentifier"), text_of(dict, "elementType"));
}

// Takes the phone's copy of a saved item, keeping a widget's chosen element
// when the phone's copy lost it.
Item phone_copy(const Item& phone, const Item& saved) {
  Item copy = phone;
  if (copy.kind == ItemKind::widget && !selected_element_id(copy)) {
    if (auto chosen = selected_element_id(saved))
      set_raw_string(copy, "userSelectedElementIdentifier", std::string(*chosen));
  }
  return copy;
}

// Decides which phone items must reappear in the result even though the backup lacks them.
// Ordinary apps and folders may be dropped; a Safari web app may not, although its kind is app.
bool cannot_be_removed_by_a_write(const Item& item) {
  switch (item.kind) {
    case ItemKind::web_clip:
    case ItemKind::widget:
    case ItemKind::stack:
    case ItemKind::unknown: return true;
    case ItemKind::app: return is_safari_web_app(item);
    case ItemKind::folder: return false;
  }
  return false;
}

// A page whose cells cannot be counted never fits. With a capacity of 24, a page using 20 cells
// takes a 4-cell widget (24 <= 24), but one using 21 does not.
bool fits(const ItemList& page, std::uint64_t item_cells_needed, std::uint64_t capacity) {
  const auto used = list_cells(page);
  return used && *used + item_cells_needed <= capacity;
}

}  // namespace

// try_emplace keeps the first item when an id occurs twice. Folders are left out, so
// reconcile_item always rebuilds them from the saved copy.
ItemsById non_folder_items_by_id(const Layout& layout) {
  ItemsById items;
  for (const PlacedItem& placed : items_with_places(layout))
    if (placed.item->kind != ItemKind::folder) items.try_emplace(placed.item->id, *placed.item);
  return items;
}

// Describes a widget or stack without its id, so that it can be recognised after the id has
// changed. A stack's key lists its elements in order: size "small" holding two widgets gives
// "stack/small/c|b|w|t,c|b|x|t", and the same two swapped do not match. Other kinds, and items
// whose raw value is not a dictionary, have no key.
std::optional<std::string> shape_key(const Item& item) {
  const plist::Dictionary* dict = item.raw.as_dict();
  if (!dict) return std::nullopt;
  if (item.kind == ItemKind::widget)
    return fmt::format("widget/{}/{}", text_of(*dict, "gridSize"), widget_identity(*dict));
  if (item.kind != ItemKind::stack) return std::nullopt;
  std::string elements;
  if (const plist::Array* list = dict->find_array("elements")) {
    bool first = true;
    for (const plist::Value& element : *list) {
      const plist::Dictionary* element_dict = element.as_dict();
      if (!element_dict) continue;
      if (!first) elements += ',';
      elements += widget_identity(*element_dict);
      first = false;
    }
  }
  return fmt::format("stack/{}/{}", text_of(*dict, "gridSize"), elements);
}

// Looks for the item by id first and takes the phone's copy. Failing that, the kind decides: an
// installed app returns as saved, a folder is rebuilt, and a widget or stack may match by shape. A
// break leads to the "Left out" note at the end.
std::optional<Item> reconcile_item(const Item& saved, ReconcileContext& context, std::vector<std::string>& notes) {
  if (auto found = context.phone_items.find(saved.id); found != context.phone_items.end()) {
    context.used.insert(saved.id);
    return phone_copy(found->second, saved);
  }
  switch (saved.kind) {
    case ItemKind::app: {
      // A Safari web app has no bundle id of its own; only the phone can
      // make one, so it is never put back from a saved copy.
      const auto bundle_id = app_bundle_id(saved);
      if (bundle_id && context.installed.contains(std::string(*bundle_id))) return saved;
      break;
    }
    case ItemKind::folder: {
      Item folder = saved;
      for (ItemList& page : folder.pages) page = reconcile_items(page, context, notes);
      // Only a folder that lost everything is dropped. One that was already empty in the backup
      // stays, and so do single pages that became empty.
      if (has_items(saved) && !has_items(folder)) {
        notes.push_back(fmt::format("Left out {}: nothing in it can be put back.", describe_item(saved)));
        return std::nullopt;
      }
      return folder;
    }
    case ItemKind::web_clip:
    case ItemKind::unknown: break;
    case ItemKind::widget:
    case ItemKind::stack: {
      const auto key = shape_key(saved);
      if (!key) break;
      auto match = std::find_if(context.free.begin(), context.free.end(),
                                [&](const auto& entry) { return entry.first == *key; });
      if (match == context.free.end()) break;
      // Moved out before the erase, which destroys the entry. Erasing it means one phone widget
      // cannot answer for two saved ones, and marking the phone's id rather than the saved one
      // keeps the leftover loop from adding it again.
      Item phone = std::move(match->second);
      context.free.erase(match);
      context.used.insert(phone.id);
      notes.push_back(fmt::format("Matched {} by its kind and size, because its id on the phone has changed.",
                                  describe_item(saved)));
      return phone_copy(phone, saved);
    }
  }
  notes.push_back(fmt::format("Left out {} ({}): it is no longer on the phone, and a write cannot bring it back.",
                              describe_item(saved), display_word(saved.kind)));
  return std::nullopt;
}

ItemList reconcile_items(const ItemList& saved, ReconcileContext& context, std::vector<std::string>& notes) {
  ItemList kept;
  kept.reserve(saved.size());
  for (const Item& item : saved)
    if (auto result = reconcile_item(item, context, notes)) kept.push_back(std::move(*result));
  return kept;
}

Reconciled reconcile_with_backup(const Layout& saved, const Layout& phone_layout, const Grid& grid,
                                 const std::vector<InstalledApp>& installed_apps, std::string_view label) {
  ReconcileContext context;
  context.phone_items = non_folder_items_by_id(phone_layout);
  for (const InstalledApp& app : installed_apps) context.installed.insert(app.bundle_id);
  // Views into the ids held by saved. Phone items with one of these ids stay out of free, since
  // they will be matched by id. If the backup has widgets A and B of one shape and the phone has B
  // and C, A gets C and B remains B.
  std::unordered_set<std::string_view> saved_ids;
  for (const PlacedItem& placed : items_with_places(saved)) saved_ids.insert(placed.item->id);

  const std::vector<PlacedItem> phone_items = items_with_places(phone_layout);
  for (const PlacedItem& placed : phone_items) {
    if (saved_ids.contains(placed.item->id)) continue;
    if (auto key = shape_key(*placed.item)) context.free.emplace_back(std::move(*key), *placed.item);
  }

  Reconciled result;
  result.layout.dock = reconcile_items(saved.dock, context, result.notes);
  for (const ItemList& page : saved.pages) result.layout.pages.push_back(reconcile_items(page, context, result.notes));

  for (const PlacedItem& placed : phone_items) {
    const Item& item = *placed.item;
    if (context.used.contains(item.id) || !cannot_be_removed_by_a_write(item)) continue;
    // Stays empty for an item that is not directly on a page, which then goes to the last page
    // with room.
    std::optional<std::size_t> phone_page;
    if (const auto* on_page = std::get_if<PagePlace>(&placed.place)) phone_page = on_page->page;
    const std::size_t page = insert_item_where_it_fits(result.layout, item, phone_page, grid.columns, grid.rows);
    result.notes.push_back(
        fmt::format("Kept {} on page {}: it is on the phone but not in {}, and a write cannot remove it.",
                    describe_item(item), page + 1, label));
  }

  apply_display_names(result.layout, installed_apps);
  return result;
}

// Tries the page with the item's number on the phone, then the non-empty pages from last to first,
// then adds a page. On a 4 by 6 grid with pages using 20, 24 and 0 cells, a 4-cell widget from
// phone page index 5 skips the empty page, does not fit on index 1 and lands on index 0. An item
// of unknown size gets a new page. The returned index counts from zero.
std::size_t insert_item_where_it_fits(Layout& layout, Item item, std::optional<std::size_t> phone_page,
                                      std::uint32_t columns, std::uint32_t rows) {
  const std::uint64_t capacity = std::uint64_t{columns} * rows;
  if (const auto cells = item_cells(item)) {
    if (phone_page && *phone_page < layout.pages.size() && fits(layout.pages[*phone_page], *cells, capacity)) {
      layout.pages[*phone_page].push_back(std::move(item));
      return *phone_page;
    }
    for (std::size_t p = layout.pages.size(); p-- > 0;) {
      if (!layout.pages[p].empty() && fits(layout.pages[p], *cells, capacity)) {
        layout.pages[p].push_back(std::move(item));
        return p;
      }
    }
  }
  layout.pages.push_back(ItemList{});
  layout.pages.back().push_back(std::move(item));
  return layout.pages.size() - 1;
}

// Replaces each item with the reference's copy of the same id and kind, going into folders, while
// a planned widget size is carried over. Items the reference lacks stay untouched.
void sync_grid_sizes(const ItemsById& reference, ItemList& items) {
  for (Item& item : items) {
    if (item.kind == ItemKind::folder) {
      for (ItemList& page : item.pages) sync_grid_sizes(reference, page);
      continue;
    }
    const auto found = reference.find(item.id);
    if (found == reference.end() || found->second.kind != item.kind) continue;
    Item copy = found->second;
    // The planned size wins over the phone's.
    if (auto planned = widget_size(item); planned && widget_size(copy) != planned)
      set_raw_string(copy, "gridSize", planned->as_str());
    item = std::move(copy);
  }
}

std::vector<std::string> unlisted_items(const Layout& layout, const std::vector<InstalledApp>& installed_apps) {
  std::unordered_set<std::string_view> installed;
  for (const InstalledApp& app : installed_apps) installed.insert(app.bundle_id);
  // An ordered set, so a bundle id used by several items is returned once and the result is
  // sorted.
  std::set<std::string> missing;
  for (const PlacedItem& placed : items_with_places(layout)) {
    const auto bundle_id = app_bundle_id(*placed.item);
    if (bundle_id && !installed.contains(*bundle_id)) missing.emplace(*bundle_id);
  }
  return {missing.begin(), missing.end()};
}

}  // namespace core
