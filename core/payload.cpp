/*
 * Turns a property-list icon state into a Layout and writes layouts back. parse_icon_state finds
 * the Dock and the pages, and one Reader turns their entries into items, using icon_item_kind for
 * dictionaries and one shared set of ids. Each item keeps its raw entry, and the encoders start
 * from that, so members unknown to this code survive. Folder pages are the exception: they are cut
 * out of the raw entry and put back from the item when encoding. encode_icon_state keeps empty
 * pages, while encode_page and encode_item leave them out.
 */
#include "core/payload.h"

#include <fmt/format.h>

#include "base/result.h"
#include "plist/plist_json.h"

namespace core {
namespace {

// False when no string is found under the key, so optional members can be tested directly.
bool text_is(const plist::Dictionary& d, std::string_view key, std::string_view want) {
  const std::string* s = d.find_string(key);
  return s && *s == want;
}

bool has_text(const plist::Dictionary& d, std::string_view key) { return d.find_string(key) != nullptr; }

// The fallback is used only when no string is found; an empty string that is present wins over it.
std::string text_or(const plist::Dictionary& d, std::string_view key, std::string_view fallback) {
  if (const std::string* s = d.find_string(key)) return *s;
  return std::string(fallback);
}

// One instance must read the whole icon state, because ids_ has to know the ids of the Dock and of
// earlier pages when it makes up a new one.
class Reader {
public:
  std::expected<ItemList, PayloadError> read_list(const plist::Value& value, const std::string& name) {
    const plist::Array* entries = value.as_array();
    if (!entries) return std::unexpected(PayloadError::not_a_list(name));
    return read_entries(*entries, 0);
  }

private:
  ItemList read_entries(const plist::Array& entries, std::size_t depth) {
    ItemList items;
    items.reserve(entries.size());
    for (const plist::Value& entry : entries) items.push_back(read_entry(entry, depth));
    return items;
  }

  // The id comes from the content of the entry, not from its position. Two identical entries have
  // the same digest, hence the call to make_unique.
  std::string unknown_id(const plist::Value& entry) {
    return ids_.make_unique("unknown:" + plist::entry_digest(entry).substr(0, 12));
  }

  Item read_entry(const plist::Value& entry, std::size_t depth) {
    Item item;
    item.raw = entry;
    if (const std::string* bare = entry.as_string()) {
      item.kind = ItemKind::app;
      item.id = *bare;
      // An id found in the entry is recorded but kept as it is, even when repeated. Only made-up
      // ids go through make_unique.
      ids_.add(item.id);
      return item;
    }
    const plist::Dictionary* dict = entry.as_dict();
    if (!dict) {
      item.kind = ItemKind::unknown;
      item.id = unknown_id(entry);
      return item;
    }
    item.kind = icon_item_kind(*dict);
    // Deeper folders stay whole, as unknown items, to bound the recursion.
    if (item.kind == ItemKind::folder && depth >= max_folder_depth) item.kind = ItemKind::unknown;
    switch (item.kind) {
      case ItemKind::app:
        // icon_item_kind calls an entry an app only if one of these two members is a string, so
        // the empty fallback is not reached.
        item.id = text_or(*dict, "displayIdentifier", text_or(*dict, "bundleIdentifier", ""));
        ids_.add(item.id);
        break;
      case ItemKind::folder: {
        const std::string name = text_or(*dict, "displayName", text_or(*dict, "defaultDisplayName", ""));
        // Taken before the pages are read, so the folder's id is registered ahead of those of its
        // contents.
        item.id = ids_.make_unique("folder:" + name);
        // Both pointers are used unchecked because icon_item_kind answers folder only when
        // "iconLists" is an array made up of arrays.
        for (const plist::Value& page : *dict->find_array("iconLists"))
          item.pages.push_back(read_entries(*page.as_array(), depth + 1));
        // From here on item.pages alone holds the contents. A copy left in `raw` would go stale as
        // soon as an item moved.
        item.raw.as_dict_mut()->remove("iconLists");
        break;
      }
      case ItemKind::web_clip:
      case ItemKind::unknown:
        if (const std::string* display = dict->find_string("displayIdentifier")) {
          item.id = *display;
          ids_.add(item.id);
        } else {
          item.id = unknown_id(entry);
        }
        break;
      case ItemKind::widget:
      case ItemKind::stack:
        if (const std::string* display = dict->find_string("displayIdentifier")) {
          item.id = *display;
          ids_.add(item.id);
        } else {
          // A widget with container "a", identifier "w" and size "small" starts from
          // "widget:a/w/small"; an entry with none of these members starts from
          // "widget:unknown/stack/unsized".
          item.id = ids_.make_unique(fmt::format(
              "widget:{}/{}/{}", text_or(*dict, "containerBundleIdentifier", text_or(*dict, "bundleIdentifier", "unknown")),
              text_or(*dict, "widgetIdentifier", text_or(*dict, "elementType", "stack")),
              text_or(*dict, "gridSize", "unsized")));
        }
        break;
    }
    // Only widgets and stacks are given a name here. For a widget the containing app is preferred
    // to its own bundle, and "Widget" is the last resort.
    if (item.kind == ItemKind::widget) {
      if (text_is(*dict, "elementType", "appPredictions"))
        item.name = "Siri Suggestions";
      else if (auto container = container_bundle_id(item))
        item.name = std::string(*container);
      else if (auto bundle = bundle_identifier(item))
        item.name = std::string(*bundle);
      else
        item.name = "Widget";
    } else if (item.kind == ItemKind::stack) {
      item.name = "Widget Stack";
    }
    return item;
  }

  IdSet ids_;
};

plist::Array encode_list(const ItemList& items, const auto& encode_one) {
  plist::Array out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(encode_one(item));
  return out;
}

// Reverses read_entry: the raw entry, with all pages of a folder put back, empty ones included.
plist::Value encode_stored(const Item& item) {
  plist::Value out = item.raw;
  if (item.kind == ItemKind::folder) {
    if (plist::Dictionary* dict = out.as_dict_mut()) {
      plist::Array pages;
      for (const ItemList& page : item.pages) pages.push_back(encode_list(page, encode_stored));
      dict->set("iconLists", std::move(pages));
    }
  }
  return out;
}

}  // namespace

std::string PayloadError::message() const {
  switch (kind) {
    case Kind::not_a_list: return fmt::format("{} is not a list", subject);
    case Kind::bad_root: return "the icon state is neither a list nor a dictionary";
  }
  return "the icon state cannot be read";
}

// The order of the tests decides. A folder without a proper list of pages becomes unknown, since
// the Reader relies on that list.
ItemKind icon_item_kind(const plist::Dictionary& d) {
  if (text_is(d, "listType", "folder") || text_is(d, "iconType", "folder")) {
    const plist::Array* pages = d.find_array("iconLists");
    if (!pages) return ItemKind::unknown;
    for (const plist::Value& page : *pages)
      if (!page.is_array()) return ItemKind::unknown;
    return ItemKind::folder;
  }
  if (d.contains("webClipURL") || text_is(d, "iconType", "webClip"))
    return has_text(d, "displayIdentifier") ? ItemKind::web_clip : ItemKind::unknown;
  if (text_is(d, "iconType", "custom") || d.contains("elementType")) {
    // Comes before the widget tests, so an entry with "elements" is a stack even if its
    // "elementType" is "widget".
    if (d.find_array("elements")) return ItemKind::stack;
    if (text_is(d, "elementType", "widget") || text_is(d, "elementType", "appPredictions")) return ItemKind::widget;
    return d.contains("gridSize") ? ItemKind::widget : ItemKind::unknown;
  }
  // An entry without "iconType" may still be an app, but one with any other type is unknown even
  // if it has a bundle identifier.
  if (d.contains("iconType") && !text_is(d, "iconType", "app")) return ItemKind::unknown;
  if (has_text(d, "bundleIdentifier") || has_text(d, "displayIdentifier")) return ItemKind::app;
  return ItemKind::unknown;
}

std::expected<Layout, PayloadError> parse_icon_state(const plist::Value& icon_state) {
  Reader reader;
  Layout layout;
  const plist::Value* dock = nullptr;
  const plist::Array* pages = nullptr;
  // Static, so that the pointer to it stays valid; with no "iconLists" the loop below then has
  // nothing to read.
  static const plist::Array no_pages;
  if (const plist::Array* list = icon_state.as_array()) {
    // An empty list has no Dock, and the page loop starting at 1 does not run either, so the
    // result is an empty layout.
    if (!list->empty()) dock = &list->front();
    pages = list;
  } else if (const plist::Dictionary* dict = icon_state.as_dict()) {
    if (const plist::Value* lists = dict->find("iconLists")) {
      pages = lists->as_array();
      if (!pages) return std::unexpected(PayloadError::not_a_list("iconLists"));
    } else {
      pages = &no_pages;
    }
    dock = dict->find("buttonBar");
  } else {
    return std::unexpected(PayloadError::bad_root());
  }
  if (dock) {
    // Read before the pages, so the ids in the Dock are registered first.
    layout.dock = TRY(reader.read_list(*dock, "the Dock"));
  }
  // In the list form the first element is the Dock, not a page.
  const std::size_t first = icon_state.is_array() ? 1 : 0;
  // Errors count pages from 0 in both forms: element 1 of the list form and element 0 of
  // "iconLists" are both "page 0".
  for (std::size_t i = first; i < pages->size(); ++i) {
    layout.pages.push_back(TRY(reader.read_list((*pages)[i], fmt::format("page {}", i - first))));
  }
  return layout;
}

// Writes the list form whichever form was read. The Dock is written even when empty, because
// parse_icon_state takes the first element for it.
plist::Value encode_icon_state(const Layout& layout) {
  plist::Array out;
  out.reserve(layout.pages.size() + 1);
  out.push_back(encode_list(layout.dock, encode_stored));
  for (const ItemList& page : layout.pages) out.push_back(encode_list(page, encode_stored));
  return out;
}

// Unlike encode_stored, it rewrites the folder marks, skips empty folder pages and may add an
// element id to a widget. A raw entry that is no dictionary, such as a bare app id, is returned
// unchanged.
plist::Value encode_item(const Item& item, const ElementIds& element_ids) {
  plist::Value out = item.raw;
  plist::Dictionary* dict = out.as_dict_mut();
  if (!dict) return out;
  if (item.kind == ItemKind::folder) {
    if (text_is(*dict, "iconType", "folder")) dict->remove("iconType");
    dict->set("listType", "folder");
    plist::Array pages;
    for (const ItemList& page : item.pages)
      if (!page.empty())
        pages.push_back(encode_list(page, [&](const Item& i) { return encode_item(i, element_ids); }));
    dict->set("iconLists", std::move(pages));
  } else if (item.kind == ItemKind::widget) {
    std::optional<std::string> element;
    // The element selected in the item itself comes first, then the one listed under the item's
    // id. With neither, nothing is added.
    if (auto selected = selected_element_id(item))
      element = std::string(*selected);
    else if (auto it = element_ids.find(item.id); it != element_ids.end())
      element = it->second;
    if (element && !dict->contains("uniqueIdentifier") && !dict->contains("elements"))
      dict->set("uniqueIdentifier", std::move(*element));
  }
  return out;
}

// The Dock is not included. Skipped pages shift the later ones: with page 1 of three empty, page 2
// is written at position 1.
plist::Array encode_page(const Layout& layout, const ElementIds& element_ids) {
  plist::Array out;
  for (const ItemList& page : layout.pages)
    if (!page.empty()) out.push_back(encode_list(page, [&](const Item& i) { return encode_item(i, element_ids); }));
  return out;
}

}  // namespace core
