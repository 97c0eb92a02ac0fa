// Compares, checks and reconciles layouts built from arbitrary input: an op
// list applied to a small Home Screen, or an icon state read from a property
// list. Nothing may crash, and a layout fitted to itself must come back
// equal, without notes, when its ids are unique; dates must come out whole.
#include <cstddef>
#include <cstdint>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/diff.h"
#include "core/fingerprint.h"
#include "core/ops.h"
#include "core/payload.h"
#include "core/reconcile.h"
#include "core/validate.h"
#include "plist/codec.h"

namespace {

const core::Layout& sample_layout() {
  static const core::Layout layout = [] {
    using plist::Array;
    using plist::Dictionary;
    using plist::Value;
    const Dictionary folder{{"displayName", "Work"},
                            {"listType", "folder"},
                            {"iconLists", Array{Value(Array{Value("x"), Value("y")}), Value(Array{})}}};
    const Dictionary widget{{"elementType", "widget"}, {"displayIdentifier", "W"}, {"gridSize", "small"},
                            {"containerBundleIdentifier", "com.example.weather"}};
    const Dictionary stack{{"elementType", "stack"}, {"displayIdentifier", "S"}, {"gridSize", "medium"},
                           {"elements", Array{Value(Dictionary{{"widgetIdentifier", "w"}})}}};
    const Dictionary clip{{"displayIdentifier", "clip"}, {"webClipURL", "https://example.com/"}};
    Array root;
    root.push_back(Value(Array{Value("a"), Value("b")}));
    root.push_back(Value(Array{folder, widget, clip}));
    root.push_back(Value(Array{Value("c"), stack}));
    root.push_back(Value(Array{}));
    return *core::parse_icon_state(root);
  }();
  return layout;
}

std::vector<core::InstalledApp> apps_of(const core::Layout& layout) {
  std::vector<core::InstalledApp> apps;
  for (const core::PlacedItem& placed : core::items_with_places(layout))
    if (auto id = core::app_bundle_id(*placed.item)) apps.push_back(core::InstalledApp{.bundle_id = std::string(*id)});
  return apps;
}

bool unique_ids(const core::Layout& layout) {
  std::set<std::string_view> seen;
  for (const core::PlacedItem& placed : core::items_with_places(layout))
    if (!seen.insert(placed.item->id).second) return false;
  return true;
}

void exercise(const core::Layout& before, const core::Layout& after) {
  const auto changes = core::diff_layouts(before, after);
  if (core::describe_diff(changes).size() != changes.size()) __builtin_trap();
  (void)core::changes_to_json(changes);
  if (!core::diff_layouts(after, after).empty()) __builtin_trap();

  const core::Grid grid = core::typical_grid("iPhone");
  const auto apps = apps_of(before);
  (void)core::validate_plan(before, after, core::ValidationContext{grid, apps, "27.0"});

  (void)core::reconcile_with_backup(after, before, grid, apps, "the backup");
  // A phone may give one id to two different entries; the fit then takes the
  // first for both, so the round trip holds only for unique ids.
  if (unique_ids(after)) {
    const auto own_apps = apps_of(after);
    const auto self = core::reconcile_with_backup(after, after, grid, own_apps, "the backup");
    if (!self.notes.empty() || !core::layouts_equal(self.layout, after)) __builtin_trap();
  }
  (void)core::unlisted_items(after, apps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto ops = core::parse_ops_from_slice(text)) {
    if (auto after = core::apply_ops(sample_layout(), *ops)) exercise(sample_layout(), *after);
    return 0;
  }
  auto value = plist::parse_plist(std::span(data, size));
  if (!value) return 0;
  plist::Value truncated = *value;
  core::truncate_dates(truncated);
  if (core::has_subsecond_dates(truncated)) __builtin_trap();
  std::set<std::string> ids;
  core::collect_folder_app_ids(*value, ids);
  if (auto layout = core::parse_icon_state(*value)) exercise(sample_layout(), *layout);
  return 0;
}
