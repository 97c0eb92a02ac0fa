#pragma once
// Fitting a saved layout (a backup being restored, or the layout from before
// a write that went wrong) to what the phone has now, and the small layout
// and icon-state operations the write procedure uses around a write.
//
// Since a layout was saved, apps may have been deleted, widgets removed or
// renumbered by the phone, and web clips or widgets may have appeared that
// no write can remove. A saved layout is therefore written with the phone's
// current copies of its items, without what is gone, and with what cannot be
// removed kept; every such decision leaves a note for the person.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/device_records.h"
#include "core/grid.h"
#include "core/model.h"
#include "plist/value.h"

namespace core {

// Items by id; the first of several with one id wins.
using ItemsById = std::unordered_map<std::string, Item>;

// Every item of the layout that is not a folder, wherever it stands (Dock,
// pages, folder contents).
ItemsById non_folder_items_by_id(const Layout& layout);

struct Reconciled {
  Layout layout;
  std::vector<std::string> notes;  // in the order they were made
};

// Fits `saved` to the phone's current `phone_layout`. `label` names the
// saved layout in notes ("the backup"). Only the grid's `columns` and `rows`
// and the apps' `bundle_id` are read; names from `installed_apps` are
// applied to the result. Never fails.
Reconciled reconcile_with_backup(const Layout& saved, const Layout& phone_layout, const Grid& grid,
                                 const std::vector<InstalledApp>& installed_apps, std::string_view label);

// The state of one reconcile run, shared by the lists it walks.
struct ReconcileContext {
  ItemsById phone_items;                         // the phone's non-folder items
  std::unordered_set<std::string> used;          // phone ids already taken
  std::unordered_set<std::string> installed;     // installed bundle ids
  std::vector<std::pair<std::string, Item>> free;  // shape key and phone item, in phone order
};

// One saved list (the Dock, a page or a folder page), in saved order,
// without the items that are left out.
ItemList reconcile_items(const ItemList& saved, ReconcileContext& context, std::vector<std::string>& notes);
// One saved item: the phone's copy, the saved form, or none when left out.
std::optional<Item> reconcile_item(const Item& saved, ReconcileContext& context, std::vector<std::string>& notes);

// How a widget or stack whose id the phone changed is recognised: its raw
// "gridSize" and the identifiers of the widget or of the stack's elements.
// None for other kinds and for entries that are not dictionaries.
std::optional<std::string> shape_key(const Item& item);

// Puts `item` at the end of the page it stands on on the phone
// (`phone_page`) when that page exists here and has room, else at the end of
// the last page with items that has room, else on a new last page of its
// own. Room is counted in cells (item_cells); an item that cannot be
// measured never fits. Returns the page's position, from 0.
std::size_t insert_item_where_it_fits(Layout& layout, Item item, std::optional<std::size_t> phone_page,
                                      std::uint32_t columns, std::uint32_t rows);

// Replaces every item of `items` (folder contents included) that has a
// reference item of the same kind and id by a copy of the reference, keeping
// the replaced item's widget size where the two differ.
void sync_grid_sizes(const ItemsById& reference, ItemList& items);

// The bundle ids of apps in the layout (folder contents included) that the
// installed-app list lacks, in byte order without repeats.
std::vector<std::string> unlisted_items(const Layout& layout, const std::vector<InstalledApp>& installed_apps);

// Floors every date anywhere inside the value to whole seconds, toward the
// past, in place: phones ignore writes whose dates carry fractions of a
// second. Containers without such dates stay shared.
void truncate_dates(plist::Value& value);
// Whether any date inside the value has a fraction of a second.
bool has_subsecond_dates(const plist::Value& value);
// Adds every app identifier inside a raw folder entry: the text entries of
// its "iconLists" lists, and the "bundleIdentifier" and "displayIdentifier"
// of dictionary entries, searched again for folders inside folders.
void collect_folder_app_ids(const plist::Value& folder_entry, std::set<std::string>& ids);

}  // namespace core
