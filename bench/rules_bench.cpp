// Comparing, checking and reconciling a large Home Screen: 16 pages, about
// 400 items with folders, widgets and web clips, against the same Home
// Screen with its pages rotated and some apps moved, as a big plan gives.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/device_records.h"
#include "core/diff.h"
#include "core/grid.h"
#include "core/payload.h"
#include "core/reconcile.h"
#include "core/validate.h"
#include "plist/value.h"

namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

Value app(int n) {
  const std::string id = "com.example.app" + std::to_string(n);
  return Dictionary{{"bundleIdentifier", id}, {"displayIdentifier", id}, {"displayName", "App " + std::to_string(n)}};
}

// Each page holds 19 apps, a folder and a widget, 21 items in all. The running number ends at 4 +
// 16 * 19 = 308, well below the folder apps, which start at 1000 and step by two per page: page 2
// gets 1004 and 1005. Identifiers thus stay unique, so an item can be matched between two layouts
// by its id.
core::Layout big_layout() {
  int next = 0;
  Array root;
  Array dock;
  for (int i = 0; i < 4; ++i) dock.push_back(app(next++));
  root.push_back(Value(std::move(dock)));
  for (int p = 0; p < 16; ++p) {
    Array page;
    for (int i = 0; i < 19; ++i) page.push_back(app(next++));
    page.push_back(Dictionary{{"displayName", "Folder " + std::to_string(p)},
                              {"listType", "folder"},
                              {"iconLists", Array{Value(Array{app(1000 + 2 * p), app(1001 + 2 * p)})}}});
    page.push_back(Dictionary{{"iconType", "custom"},
                              {"elementType", "widget"},
                              {"displayIdentifier", "widget." + std::to_string(p)},
                              {"containerBundleIdentifier", "com.apple.weather"},
                              {"widgetIdentifier", "forecast"},
                              {"gridSize", "small"}});
    root.push_back(Value(std::move(page)));
  }
  // Dereferencing relies on the parse succeeding, so whatever is added above must be something
  // parse_icon_state accepts.
  return *core::parse_icon_state(root);
}

// The layout is taken by value, so the caller's copy stays as it was and can serve as the other
// side of the comparison.
core::Layout rearranged(core::Layout layout) {
  // The page at index 3 comes first and the first three go to the end, which shifts every page's
  // position.
  std::rotate(layout.pages.begin(), layout.pages.begin() + 3, layout.pages.end());
  // Stepping by two gives separate pairs: page 0's first item trades with page 1's second, then
  // page 2's with page 3's. Writing p + 1 < size avoids subtracting from an unsigned size.
  for (std::size_t p = 0; p + 1 < layout.pages.size(); p += 2) std::swap(layout.pages[p][0], layout.pages[p + 1][1]);
  // One app disappears, so the result differs by a removal as well as by moves. Index 2 lies among
  // the apps and was not touched by the swaps, which use 0 and 1. The layout needs at least six
  // pages.
  layout.pages[5].erase(layout.pages[5].begin() + 2);
  return layout;
}

// Folders, widgets and other kinds are left out, since just app items have an id that stands for
// an installed bundle here.
std::vector<core::InstalledApp> installed_for(const core::Layout& layout) {
  std::vector<core::InstalledApp> apps;
  for (const core::PlacedItem& placed : core::items_with_places(layout))
    if (placed.item->kind == core::ItemKind::app) apps.push_back(core::InstalledApp{.bundle_id = placed.item->id});
  return apps;
}

void BM_DiffAndDescribe(benchmark::State& state) {
  // Both layouts are made before the loop, so the time covers the comparison and its description
  // alone.
  const core::Layout before = big_layout();
  const core::Layout after = rearranged(before);
  for (auto _ : state) benchmark::DoNotOptimize(core::describe_diff(core::diff_layouts(before, after)));
}
BENCHMARK(BM_DiffAndDescribe);

void BM_ValidatePlan(benchmark::State& state) {
  const core::Layout before = big_layout();
  const core::Layout after = rearranged(before);
  const core::Grid grid = core::typical_grid("iPhone");
  // The installed apps come from the layout before the change, so the app that rearranged drops
  // still counts as installed when the plan is checked.
  const auto apps = installed_for(before);
  for (auto _ : state)
    benchmark::DoNotOptimize(core::validate_plan(before, after, core::ValidationContext{grid, apps, "26.1"}));
}
BENCHMARK(BM_ValidatePlan);

void BM_Reconcile(benchmark::State& state) {
  const core::Layout phone = big_layout();
  // Here the rearranged layout plays the backup and the original plays the phone, so the phone has
  // one app that the backup does not place.
  const core::Layout saved = rearranged(phone);
  const core::Grid grid = core::typical_grid("iPhone");
  const auto apps = installed_for(phone);
  for (auto _ : state) benchmark::DoNotOptimize(core::reconcile_with_backup(saved, phone, grid, apps, "the backup"));
}
BENCHMARK(BM_Reconcile);

}  // namespace
