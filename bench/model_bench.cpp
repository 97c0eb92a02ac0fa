// Reading a large Home Screen and fingerprinting it: 15 pages, 400 items
// with folders, widgets, stacks and web clips, built as the phone sends it.
#include <benchmark/benchmark.h>

#include <string>

#include "core/fingerprint.h"
#include "core/payload.h"
#include "plist/value.h"

namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

Dictionary app(int n) {
  const std::string id = "com.example.app" + std::to_string(n);
  return {{"bundleIdentifier", id},
          {"displayIdentifier", id},
          {"displayName", "App " + std::to_string(n)},
          {"iconModDate", plist::Date{7.5e8 + n}},
          {"bundleVersion", "1.0"}};
}

// Fifteen pages share four kinds of special item, picked by the first test that matches: folders
// on pages 0, 5 and 10, stacks on 3, 6, 9 and 12, web clips on 2, 4, 8 and 14, and widgets on 1,
// 7, 11 and 13. Changing the order of the tests changes this mix and the item count.
Value big_icon_state() {
  int next = 0;
  Array root;
  Array dock;
  for (int i = 0; i < 4; ++i) dock.push_back(app(next++));
  root.push_back(dock);
  // 15 pages of 26 items each (4 + 15 * 26 = 394), plus 6 items inside
  // folders: 400 items in all.
  for (int p = 0; p < 15; ++p) {
    Array page;
    for (int i = 0; i < 24; ++i) page.push_back(app(next++));
    if (p % 5 == 0) {
      // The numbers 1000 + p and 2000 + p stay clear of next, which ends at 4 + 15 * 25 = 379, so
      // no app appears twice. The Value around the inner Array makes it one element of iconLists,
      // a single folder page with two apps.
      page.push_back(Dictionary{{"displayName", "Folder " + std::to_string(p)},
                                {"listType", "folder"},
                                {"iconLists", Array{Value(Array{app(1000 + p), app(2000 + p)})}}});
    } else if (p % 3 == 0) {
      page.push_back(Dictionary{{"iconType", "custom"},
                                {"elementType", "stack"},
                                {"gridSize", "medium"},
                                {"elements", Array{Value(Dictionary{{"uniqueIdentifier", "E" + std::to_string(p)},
                                                              {"widgetIdentifier", "w"}})}}});
    } else if (p % 2 == 0) {
      page.push_back(Dictionary{{"displayIdentifier", "com.apple.webapp." + std::to_string(p)},
                                {"webClipURL", "https://example.com/"}});
    } else {
      page.push_back(Dictionary{{"iconType", "custom"},
                                {"elementType", "widget"},
                                {"containerBundleIdentifier", "com.apple.weather"},
                                {"widgetIdentifier", "forecast"},
                                {"gridSize", "small"}});
    }
    page.push_back(app(next++));
    root.push_back(page);
  }
  return root;
}

void BM_ParseIconState(benchmark::State& state) {
  // The icon state is built before the loop, so its cost stays out of the timing.
  const Value icon_state = big_icon_state();
  for (auto _ : state) benchmark::DoNotOptimize(core::parse_icon_state(icon_state));
}
BENCHMARK(BM_ParseIconState);

void BM_ParseAndFingerprint(benchmark::State& state) {
  const Value icon_state = big_icon_state();
  for (auto _ : state) {
    auto layout = core::parse_icon_state(icon_state);
    // The dereference needs a layout that parsed, so big_icon_state must stay valid input for
    // parse_icon_state. The time includes the parse, and BM_ParseIconState gives that share alone.
    benchmark::DoNotOptimize(core::layout_fingerprint(*layout));
  }
}
BENCHMARK(BM_ParseAndFingerprint);

}  // namespace
