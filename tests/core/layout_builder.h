#pragma once
// Small Home Screens built in code, read through parse_icon_state so that
// items get their ids and kinds as a read of the phone gives them.
//
//   layout({app("com.apple.Maps")}, {{app("a"), folder("Work", {{app("b")}})}})

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device_records.h"
#include "core/grid.h"
#include "core/model.h"
#include "plist/value.h"

namespace core_test {

using Entries = std::vector<plist::Value>;

// An app with "bundleIdentifier" and "displayIdentifier", and a
// "displayName" when given.
plist::Value app(std::string_view bundle_id, std::optional<std::string_view> name = std::nullopt);
// A folder with "displayName" and one array per folder page.
plist::Value folder(std::string_view name, std::vector<Entries> pages);
// A widget of the app `container` (its description uses the part after the
// last "."), with a "displayIdentifier" id and a "gridSize" when given.
plist::Value widget(std::string_view id, std::optional<std::string_view> size,
                    std::string_view container = "com.example.weather");
// A widget stack with one element per container bundle id.
plist::Value stack(std::string_view id, std::optional<std::string_view> size,
                   std::vector<std::string_view> containers = {"com.apple.mobilecal"});
plist::Value web_clip(std::string_view id, std::string_view name);
// An entry of a kind the model does not know, with a "displayIdentifier".
plist::Value unknown_entry(std::string_view id);

plist::Value icon_state(Entries dock, std::vector<Entries> pages);
// The layout read from icon_state(dock, pages); fails the test when the
// icon state cannot be read.
core::Layout layout(Entries dock, std::vector<Entries> pages);

// The first item with this id anywhere in the layout; fails the test when
// there is none.
const core::Item& find(const core::Layout& layout, std::string_view id);

// An iPhone's grid: 4 × 6 pages, a Dock of 4, 3 × 3 folder pages.
core::Grid iphone_grid();
std::vector<core::InstalledApp> installed(std::vector<std::string_view> bundle_ids);

}  // namespace core_test
