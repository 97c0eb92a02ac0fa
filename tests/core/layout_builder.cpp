/*
 * Builds the plist values of small icon states and turns them into a core::Layout. The entry
 * functions each return the value of one item, which icon_state places in the Dock or on a page;
 * layout then sends the whole state through core::parse_icon_state, so ids and kinds come from the
 * parser and are not set here. A failed read or search is reported to gtest and an empty layout or
 * item is returned, so the calling test runs on after the failure.
 */
#include "tests/core/layout_builder.h"

#include <gtest/gtest.h>

#include "core/payload.h"

namespace core_test {

using plist::Array;
using plist::Dictionary;
using plist::Value;

Value app(std::string_view bundle_id, std::optional<std::string_view> name) {
  Dictionary d{{"bundleIdentifier", bundle_id}, {"displayIdentifier", bundle_id}};
  if (name) d.set("displayName", *name);
  return d;
}

Value folder(std::string_view name, std::vector<Entries> pages) {
  Array lists;
  for (Entries& page : pages) lists.push_back(Value(std::move(page)));
  return Dictionary{{"displayName", name}, {"listType", "folder"}, {"iconLists", std::move(lists)}};
}

Value widget(std::string_view id, std::optional<std::string_view> size, std::string_view container) {
  // The widgetIdentifier is derived from the container: com.example.weather gives
  // com.example.weather.main.
  Dictionary d{{"iconType", "custom"},
               {"elementType", "widget"},
               {"displayIdentifier", id},
               {"containerBundleIdentifier", container},
               {"widgetIdentifier", std::string(container) + ".main"}};
  if (size) d.set("gridSize", *size);
  return d;
}

Value stack(std::string_view id, std::optional<std::string_view> size, std::vector<std::string_view> containers) {
  Array elements;
  for (std::string_view c : containers)
    elements.push_back(Dictionary{{"containerBundleIdentifier", c}, {"widgetIdentifier", std::string(c) + ".main"}});
  Dictionary d{{"iconType", "custom"}, {"elementType", "stack"}, {"displayIdentifier", id},
               {"elements", std::move(elements)}};
  if (size) d.set("gridSize", *size);
  return d;
}

Value web_clip(std::string_view id, std::string_view name) {
  return Dictionary{{"displayIdentifier", id},
                    {"displayName", name},
                    {"webClipURL", "https://example.com/"},
                    {"iconType", "webClip"}};
}

Value unknown_entry(std::string_view id) {
  return Dictionary{{"iconType", "shortcut"}, {"displayIdentifier", id}};
}

Value icon_state(Entries dock, std::vector<Entries> pages) {
  // push_back, not a braced list: from a single Array the list would copy
  // it rather than hold it as one element, on some compilers.
  Array state;
  // The first array is read as the Dock and those after it as pages, so page 0 is element 1 of the
  // state.
  state.push_back(Value(std::move(dock)));
  for (Entries& page : pages) state.push_back(Value(std::move(page)));
  return state;
}

core::Layout layout(Entries dock, std::vector<Entries> pages) {
  auto parsed = core::parse_icon_state(icon_state(std::move(dock), std::move(pages)));
  if (!parsed) {
    // A non-fatal failure, because gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    ADD_FAILURE() << "icon state not read: " << parsed.error().message();
    return {};
  }
  return *parsed;
}

// The reference points into the layout passed in, so that layout must outlive it; a temporary
// argument would leave it dangling.
const core::Item& find(const core::Layout& layout, std::string_view id) {
  for (const core::PlacedItem& placed : core::items_with_places(layout))
    if (placed.item->id == id) return *placed.item;
  ADD_FAILURE() << "no item " << id;
  // Static, so the returned reference stays valid after the call.
  static const core::Item none;
  return none;
}

core::Grid iphone_grid() { return core::typical_grid("iPhone"); }

std::vector<core::InstalledApp> installed(std::vector<std::string_view> bundle_ids) {
  std::vector<core::InstalledApp> apps;
  for (std::string_view id : bundle_ids) apps.push_back(core::InstalledApp{.bundle_id = std::string(id)});
  return apps;
}

}  // namespace core_test
