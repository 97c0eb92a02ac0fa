// Applying ops to a layout: pure list surgery on a copy. Whether the result
// obeys the Home Screen's rules is judged afterwards by the rule check.
#include "core/ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <nlohmann/json.hpp>

#include "base/result.h"

namespace core {
namespace {

using Reason = std::expected<void, std::string>;

std::string no_page(std::uint64_t page, std::size_t pages) {
  return fmt::format("page {} does not exist (there are {} pages, counted from 0)", page, pages);
}

// Wrapping folders in folders, op after op, could otherwise nest them
// without bound and exhaust the stack of every recursive walk.
std::string too_deep() { return fmt::format("folders cannot be nested more than {} levels deep", max_folder_depth); }

// For an item in a folder, `place.index` is the folder's position in the Dock or page, and
// `in_folder` holds the page and position inside it. The result is the list that directly holds
// the item, to be indexed with index_in_list and not with `place.index`.
ItemList& list_of(Layout& layout, const FoundItem& place) {
  ItemList& top = place.page ? layout.pages[*place.page] : layout.dock;
  if (!place.in_folder) return top;
  return top[place.index].pages[place.in_folder->page];
}

std::size_t index_in_list(const FoundItem& place) { return place.in_folder ? place.in_folder->index : place.index; }

// Levels of folders an item brings with it: 0 for anything but a folder.
std::size_t folder_height(const Item& item) {
  if (item.kind != ItemKind::folder) return 0;
  std::size_t inner = 0;
  for (const ItemList& page : item.pages)
    for (const Item& child : page) inner = std::max(inner, folder_height(child));
  // A folder of apps has height 1, also when it is empty; a folder that holds such a folder has
  // height 2.
  return inner + 1;
}

Reason insert_into(ItemList& list, std::optional<std::uint64_t> index, const std::string& container, Item item) {
  // No index means append. An index equal to the size is allowed and does the same, so a list of 3
  // items takes 0 to 3. The check comes before the iterator is formed, because going past the end
  // is undefined.
  const std::uint64_t i = index.value_or(list.size());
  if (i > list.size())
    return std::unexpected(fmt::format("position {} is past the end of {}, which has {} items", i, container, list.size()));
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), std::move(item));
  return {};
}

// Looks at nested folders of every depth. Both tests are needed, as an app's id can differ from
// its bundle id.
bool on_home_screen(const Layout& layout, std::string_view app) {
  for (const PlacedItem& placed : items_with_places(layout)) {
    if (placed.item->id == app) return true;
    if (app_bundle_id(*placed.item) == app) return true;
  }
  return false;
}

// The item is taken out first, so the target position counts in the list without it: moving A to 2
// in A B C D leaves B C D and gives B C A D. For the same reason a folder cannot be moved into
// itself, since its id is no longer found. If the insert fails the item is gone from `layout`,
// which apply_ops then discards.
Reason apply_move(Layout& layout, const Op::Move& op) {
  const FoundItem place = TRY(find_item(layout, op.item));
  return insert_at(layout, op.to, take_item(layout, place));
}

Reason apply_create_folder(Layout& layout, const Op::CreateFolder& op) {
  if (op.items.empty()) return std::unexpected("a new folder needs at least one item");
  if (std::holds_alternative<Location::Folder>(op.at.value))
    return std::unexpected("a folder cannot be created inside another folder");
  // Checked before anything is taken. Two copies of one app may share an id, so a repeated id
  // would otherwise pick up the second copy without a word.
  std::unordered_set<std::string_view> listed;
  for (const std::string& id : op.items)
    if (!listed.insert(id).second) return std::unexpected(fmt::format("\"{}\" is listed twice", id));
  ItemList gathered;
  for (const std::string& id : op.items) {
    // Each id is looked up just before its item is taken, because every removal shifts the
    // positions behind it. An item inside a folder that was gathered earlier is no longer found,
    // and the op fails.
    const FoundItem place = TRY(find_item(layout, id));
    gathered.push_back(take_item(layout, place));
  }
  IdSet ids;
  for (const PlacedItem& placed : items_with_places(layout)) ids.add(placed.item->id);
  Item folder;
  folder.kind = ItemKind::folder;
  folder.id = ids.make_unique("folder:" + op.name);
  folder.raw = plist::Dictionary{{"displayName", op.name}, {"listType", "folder"}};
  folder.pages.push_back(std::move(gathered));
  // insert_at checks depth only when the target is a folder, so the check for a page or the Dock
  // has to be made here. Gathering a folder of height 64 would give 65 and is refused.
  if (folder_height(folder) > max_folder_depth) return std::unexpected(too_deep());
  // As with a move, the position counts after the gathered items have left their lists.
  return insert_at(layout, op.at, std::move(folder));
}

Reason apply_rename_folder(Layout& layout, const Op::RenameFolder& op) {
  const FoundItem place = TRY(find_item(layout, op.folder));
  // Reached through list_of because item_at gives only read access.
  Item& folder = list_of(layout, place)[index_in_list(place)];
  TRY_VOID(expect_kind(folder, {ItemKind::folder}));
  set_raw_string(folder, "displayName", op.name);
  return {};
}

Reason apply_dissolve_folder(Layout& layout, const Op::DissolveFolder& op) {
  const FoundItem place = TRY(find_item(layout, op.folder));
  TRY_VOID(expect_kind(item_at(layout, place), {ItemKind::folder}));
  if (place.in_folder) return std::unexpected(fmt::format("\"{}\" is inside another folder", op.folder));
  // With the folder out, `place.index` is the gap it left, and the contents go there in page
  // order. A, folder (B, C), D becomes A, D and then A, B, C, D. An empty folder simply
  // disappears.
  Item folder = take_item(layout, place);
  ItemList contents;
  for (ItemList& page : folder.pages)
    for (Item& item : page) contents.push_back(std::move(item));
  ItemList& list = list_of(layout, place);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(place.index), std::make_move_iterator(contents.begin()),
              std::make_move_iterator(contents.end()));
  return {};
}

Reason apply_add_page(Layout& layout, const Op::AddPage& op) {
  // A number equal to the page count adds the page at the end, as does leaving it out.
  const std::uint64_t at = op.at.value_or(layout.pages.size());
  if (at > layout.pages.size()) return std::unexpected(no_page(at, layout.pages.size()));
  layout.pages.insert(layout.pages.begin() + static_cast<std::ptrdiff_t>(at), ItemList{});
  return {};
}

Reason apply_remove_page(Layout& layout, const Op::RemovePage& op) {
  if (op.page >= layout.pages.size()) return std::unexpected(no_page(op.page, layout.pages.size()));
  const ItemList& page = layout.pages[op.page];
  if (!page.empty())
    return std::unexpected(fmt::format("page {} still has {} items; move them off first", op.page, page.size()));
  layout.pages.erase(layout.pages.begin() + static_cast<std::ptrdiff_t>(op.page));
  return {};
}

// `to` is the page's final number, because it is applied after the removal: moving page 0 to 2 in
// P0 P1 P2 P3 leaves P1 P2 P3 and gives P1 P2 P0 P3. After the erase the highest allowed `to`
// equals the new size, which is still a valid insert position.
Reason apply_move_page(Layout& layout, const Op::MovePage& op) {
  const std::size_t pages = layout.pages.size();
  if (op.from >= pages) return std::unexpected(no_page(op.from, pages));
  if (op.to >= pages) return std::unexpected(no_page(op.to, pages));
  ItemList page = std::move(layout.pages[op.from]);
  layout.pages.erase(layout.pages.begin() + static_cast<std::ptrdiff_t>(op.from));
  layout.pages.insert(layout.pages.begin() + static_cast<std::ptrdiff_t>(op.to), std::move(page));
  return {};
}

Reason apply_send_to_library(Layout& layout, const Op::SendToLibrary& op) {
  const FoundItem place = TRY(find_item(layout, op.app));
  const Item& item = item_at(layout, place);
  switch (item.kind) {
    case ItemKind::app:
      if (is_safari_web_app(item))
        return std::unexpected("Safari web apps cannot be removed by a write; delete it on the phone instead");
      // `item` refers into the layout and must not be used after this call.
      take_item(layout, place);
      return {};
    case ItemKind::web_clip:
      return std::unexpected("web clips cannot be removed by a write; delete it on the phone instead");
    default:
      return std::unexpected(
          fmt::format("only apps go to the App Library, and \"{}\" is a {}", item.id, display_word(item.kind)));
  }
}

Reason apply_bring_from_library(Layout& layout, const Op::BringFromLibrary& op) {
  // Refuses a second copy of an app that is already placed.
  if (on_home_screen(layout, op.app))
    return std::unexpected(fmt::format("\"{}\" is already on the Home Screen", op.app));
  Item app;
  app.kind = ItemKind::app;
  app.id = op.app;
  // Both ids are set to the same text, so is_safari_web_app is false for the new entry even when
  // the app is Safari itself.
  app.raw = plist::Dictionary{{"bundleIdentifier", op.app}, {"displayIdentifier", op.app}};
  return insert_at(layout, op.to, std::move(app));
}

Reason apply_resize_widget(Layout& layout, const Op::ResizeWidget& op) {
  const FoundItem place = TRY(find_item(layout, op.widget));
  Item& widget = list_of(layout, place)[index_in_list(place)];
  TRY_VOID(expect_kind(widget, {ItemKind::widget, ItemKind::stack}));
  // Only the size text changes; the item keeps its position and its other keys. Any text is
  // accepted here, named size or not.
  set_raw_string(widget, "gridSize", op.size.as_str());
  return {};
}

Reason apply_remove_widget(Layout& layout, const Op::RemoveWidget& op) {
  const FoundItem place = TRY(find_item(layout, op.widget));
  TRY_VOID(expect_kind(item_at(layout, place), {ItemKind::widget, ItemKind::stack}));
  take_item(layout, place);
  return {};
}

Reason apply_op(Layout& layout, const Op& op) {
  return std::visit(
      [&](const auto& o) -> Reason {
        using T = std::decay_t<decltype(o)>;
        // Only the branch for the actual type is compiled. A new op type needs a line of its own,
        // as the lambda returns nothing after the last one.
        if constexpr (std::is_same_v<T, Op::Move>) return apply_move(layout, o);
        if constexpr (std::is_same_v<T, Op::CreateFolder>) return apply_create_folder(layout, o);
        if constexpr (std::is_same_v<T, Op::RenameFolder>) return apply_rename_folder(layout, o);
        if constexpr (std::is_same_v<T, Op::DissolveFolder>) return apply_dissolve_folder(layout, o);
        if constexpr (std::is_same_v<T, Op::AddPage>) return apply_add_page(layout, o);
        if constexpr (std::is_same_v<T, Op::RemovePage>) return apply_remove_page(layout, o);
        if constexpr (std::is_same_v<T, Op::MovePage>) return apply_move_page(layout, o);
        if constexpr (std::is_same_v<T, Op::SendToLibrary>) return apply_send_to_library(layout, o);
        if constexpr (std::is_same_v<T, Op::BringFromLibrary>) return apply_bring_from_library(layout, o);
        if constexpr (std::is_same_v<T, Op::ResizeWidget>) return apply_resize_widget(layout, o);
        if constexpr (std::is_same_v<T, Op::RemoveWidget>) return apply_remove_widget(layout, o);
      },
      op.value);
}

}  // namespace

// People count steps from 1 and to_json keeps the position from 0, so `index` 0 reads "step 1"
// here.
std::string OpError::text() const { return fmt::format("step {} ({}): {}", index + 1, op, reason); }

nlohmann::ordered_json OpError::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["index"] = index;
  out["op"] = op;
  out["reason"] = reason;
  return out;
}

// Searches the Dock first, then the pages in order, and returns the first match, which decides
// between copies that share an id. It looks into the folders of those lists but not into folders
// within them, so an item nested deeper is reported as not existing.
std::expected<FoundItem, std::string> find_item(const Layout& layout, std::string_view id) {
  auto search = [&](const ItemList& list, std::optional<std::size_t> page) -> std::optional<FoundItem> {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Item& item = list[i];
      if (item.id == id) return FoundItem{page, i, std::nullopt};
      for (std::size_t fp = 0; fp < item.pages.size(); ++fp)
        for (std::size_t fi = 0; fi < item.pages[fp].size(); ++fi)
          if (item.pages[fp][fi].id == id) return FoundItem{page, i, FoundItem::InFolder{fp, fi}};
    }
    return std::nullopt;
  };
  if (auto found = search(layout.dock, std::nullopt)) return *found;
  for (std::size_t p = 0; p < layout.pages.size(); ++p)
    if (auto found = search(layout.pages[p], p)) return *found;
  return std::unexpected(fmt::format("there is no item with id \"{}\"", id));
}

// `place` must come from a search of the layout as it is now; the positions are used without a
// check.
const Item& item_at(const Layout& layout, const FoundItem& place) {
  const ItemList& top = place.page ? layout.pages[*place.page] : layout.dock;
  if (!place.in_folder) return top[place.index];
  return top[place.index].pages[place.in_folder->page][place.in_folder->index];
}

// The erase moves later items forward, so positions found earlier in the same list, and references
// to its items, no longer hold. A page or folder page that becomes empty is kept.
Item take_item(Layout& layout, const FoundItem& place) {
  ItemList& list = list_of(layout, place);
  const auto at = list.begin() + static_cast<std::ptrdiff_t>(index_in_list(place));
  Item item = std::move(*at);
  list.erase(at);
  return item;
}

std::expected<void, std::string> insert_at(Layout& layout, const Location& to, Item item) {
  if (const auto* dock = std::get_if<Location::Dock>(&to.value))
    return insert_into(layout.dock, dock->index, "the Dock", std::move(item));
  if (const auto* page = std::get_if<Location::Page>(&to.value)) {
    if (page->page > layout.pages.size()) return std::unexpected(no_page(page->page, layout.pages.size()));
    // The page number just past the last one opens a new page. That page is empty, so only
    // position 0 or no position succeeds there.
    if (page->page == layout.pages.size()) layout.pages.emplace_back();
    return insert_into(layout.pages[page->page], page->index, fmt::format("page {}", page->page), std::move(item));
  }
  const auto& in = std::get<Location::Folder>(to.value);
  // Finds folders at the top level or one level down, which is why `enclosing` below is never more
  // than 2.
  const FoundItem place = TRY(find_item(layout, in.folder));
  Item& folder = list_of(layout, place)[index_in_list(place)];
  TRY_VOID(expect_kind(folder, {ItemKind::folder}));
  if (in.page > folder.pages.size())
    return std::unexpected(fmt::format("folder page {} does not exist (the folder has {} pages, counted from 0)",
                                       in.page, folder.pages.size()));
  // Folders enclosing the item once it is in place, plus the folder levels
  // it brings: kept within what a read of the phone follows.
  const std::size_t enclosing = place.in_folder ? 2 : 1;
  // Into a top-level folder, an item of height 63 gives 1 + 63 = 64 and fits, while one of height
  // 64 does not. Into a nested folder the limit is 62. Anything but a folder has height 0 and
  // passes.
  if (enclosing + folder_height(item) > max_folder_depth)
    return std::unexpected(too_deep());
  // Comes after the depth check, so an item refused for depth leaves no empty folder page behind.
  if (in.page == folder.pages.size()) folder.pages.emplace_back();
  return insert_into(folder.pages[in.page], in.index, fmt::format("page {} of the folder", in.page), std::move(item));
}

// The message lists all allowed kinds: a folder given to a resize reads "is a folder, not a widget
// or widget stack".
std::expected<void, std::string> expect_kind(const Item& item, std::initializer_list<ItemKind> allowed) {
  if (std::find(allowed.begin(), allowed.end(), item.kind) != allowed.end()) return {};
  std::string words;
  for (ItemKind kind : allowed) {
    if (!words.empty()) words += " or ";
    words += display_word(kind);
  }
  return std::unexpected(fmt::format("\"{}\" is a {}, not a {}", item.id, display_word(item.kind), words));
}

// Ops run in order, each on the result of those before it, so ids and positions in a later op
// refer to the layout as already changed. The work is done on a copy and the first failure drops
// it, which is why the single ops may stop halfway without undoing anything. An empty list of ops
// returns an equal layout.
std::expected<Layout, OpError> apply_ops(const Layout& layout, std::span<const Op> ops) {
  Layout out = layout;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (auto r = apply_op(out, ops[i]); !r)
      return std::unexpected(OpError{i, std::string(ops[i].name()), std::move(r.error())});
  }
  return out;
}

}  // namespace core
