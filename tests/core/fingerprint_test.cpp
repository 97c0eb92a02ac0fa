/*
 * Checks the normalised form of a layout and the fingerprints built on it. Icon states are parsed
 * into layouts, then compared as compact JSON, as digests or through layouts_equal. Much of it
 * runs in two modes, with widget ids included or omitted, because an id can change while the
 * layout is the same to the user. Expected texts are written out in full, so a change of member
 * order, spacing or null handling shows up here.
 */
#include "core/fingerprint.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "core/payload.h"
#include "tests/core/icon_state_fixture.h"
#include "tests/support/matchers.h"

namespace {

using nlohmann::json;
using core_test::arr;
using plist::Array;
using plist::Dictionary;
using plist::Value;
using test_support::HasValue;

// ASSERT_THAT cannot be used in a function that returns a value, so a failed parse is recorded and
// an empty layout returned. The calling test then goes on with that empty layout.
core::Layout read(const Value& icon_state) {
  auto layout = core::parse_icon_state(icon_state);
  EXPECT_THAT(layout, HasValue());
  return layout ? *layout : core::Layout{};
}

// Safari is given a displayName that must not reach the text, while the folder's name must.
TEST(Fingerprint, DocumentedExample) {
  const Dictionary work{{"displayName", "Work"},
                        {"listType", "folder"},
                        {"iconLists", arr(arr(core_test::app_entry("com.apple.mobilenotes")))}};
  const core::Layout layout =
      read(arr(arr(core_test::app_entry("com.apple.mobilesafari", "Safari")), arr(work)));
  const std::string text =
      R"({"dock":[["app","com.apple.mobilesafari"]],"pages":[[["folder","Work",[[["app","com.apple.mobilenotes"]]]]]]})";
  EXPECT_EQ(base::compact_json(core::normalize_layout(layout, core::WidgetIds::include)), text);
  EXPECT_EQ(base::compact_json(core::normalize_layout(layout, core::WidgetIds::omit)), text);
  // SHA-256 of the text above.
  EXPECT_EQ(core::layout_fingerprint(layout), "ab0214b5c1625a3a86378d09394972dc8b6013626a2d0c7fc9508f5486fe1e06");
  // The two digests differ only through widget ids, and this layout has no widgets.
  EXPECT_EQ(core::fingerprint_ignoring_widget_ids(layout), core::layout_fingerprint(layout));
}

TEST(Fingerprint, Summaries) {
  // The cases below hold references to items inside this layout, so it has to outlive them.
  const core::Layout layout = read(core_test::realistic_icon_state());
  const struct {
    const char* name;
    const core::Item& item;
    // The weather widget has no displayIdentifier, so its id is built from container, widget
    // identifier and size. The stack has no container either, which gives
    // widget:unknown/stack/medium.
    std::string with_ids;
    // An omitted widget id leaves null in its place rather than shortening the array, so the later
    // fields keep their positions. Ids of the elements inside a stack stay in both forms.
    std::string without_ids;
  } cases[] = {
      {"old-form app", layout.dock[2], R"(["app","com.apple.mobilephone"])", R"(["app","com.apple.mobilephone"])"},
      {"widget", layout.pages[0][0],
       R"(["widget","widget:com.apple.weather/com.apple.weather.forecast/small","small","com.apple.weather.forecast","com.apple.weather","com.apple.weather.WeatherWidget","widget"])",
       R"(["widget",null,"small","com.apple.weather.forecast","com.apple.weather","com.apple.weather.WeatherWidget","widget"])"},
      {"folder with two pages", layout.pages[0][2],
       R"(["folder","Work",[[["app","com.apple.Numbers"],["app","com.apple.Pages"]],[["app","com.apple.Keynote"]]]])",
       R"(["folder","Work",[[["app","com.apple.Numbers"],["app","com.apple.Pages"]],[["app","com.apple.Keynote"]]]])"},
      {"web clip", layout.pages[0][3], R"(["web_clip","com.apple.webapp.1F2E"])",
       R"(["web_clip","com.apple.webapp.1F2E"])"},
      {"unknown loses its displayName", layout.pages[0][4], R"(["unknown",{"iconType":"shortcut"}])",
       R"(["unknown",{"iconType":"shortcut"}])"},
      {"stack", layout.pages[1][0],
       R"(["stack","widget:unknown/stack/medium","medium",[["E1","com.apple.mobilecal.upnext","com.apple.mobilecal",null],["E2","com.apple.reminders.list","com.apple.reminders",null]]])",
       R"(["stack",null,"medium",[["E1","com.apple.mobilecal.upnext","com.apple.mobilecal",null],["E2","com.apple.reminders.list","com.apple.reminders",null]]])"},
      {"folder named by defaultDisplayName, its empty page left out", layout.pages[1][1], R"(["folder","Work",[]])",
       R"(["folder","Work",[]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::compact_json(core::item_summary(c.item, core::WidgetIds::include)), c.with_ids);
    EXPECT_EQ(base::compact_json(core::item_summary(c.item, core::WidgetIds::omit)), c.without_ids);
  }
}

// An edit counts only if it reaches the normalised form. Dates, empty pages and widget keys that
// the summary does not use leave both fingerprints alone, and a widget's own id changes only the
// one that includes ids.
TEST(Fingerprint, WhatChangesItAndWhatDoesNot) {
  const Value base_state = core_test::realistic_icon_state();
  const core::Layout original = read(base_state);
  // Edits of the icon state: (name, edit, same fingerprint, same without widget ids).
  using Edit = std::function<void(Array&)>;
  // The page number counts the lists of the raw icon state, where 0 is the Dock, so page 1 here is
  // pages[0] of the parsed layout. The reference points into the given array, so edits made
  // through it stay there.
  auto entry = [](Array& root, std::size_t page, std::size_t index) -> Dictionary& {
    return *root[page].as_array_mut()->at(index).as_dict_mut();
  };
  const struct {
    const char* name;
    Edit edit;
    bool same;
    bool same_without_ids;
  } cases[] = {
      {"an extra empty page", [](Array& root) { root.push_back(arr()); }, true, true},
      {"an empty page between", [](Array& root) { root.insert(root.begin() + 1, arr()); }, true, true},
      {"an empty folder page",
       [&](Array& root) {
         // Work already has two filled pages; the third, empty one must not show in the summary.
         entry(root, 1, 2).find("iconLists")->as_array_mut()->push_back(arr());
       },
       true, true},
      {"an app's icon date", [&](Array& root) { entry(root, 1, 1).set("iconModDate", plist::Date{1}); }, true, true},
      {"a widget's key outside the five",
       [&](Array& root) { entry(root, 1, 0).set("uniqueIdentifier", "U9"); }, true, true},
      {"an unknown entry's icon date", [&](Array& root) { entry(root, 1, 4).set("iconModDate", plist::Date{2}); }, true,
       true},
      {"an unknown entry's other key", [&](Array& root) { entry(root, 1, 4).set("shortcutID", "7"); }, false, false},
      {"a widget's id", [&](Array& root) { entry(root, 1, 0).set("displayIdentifier", "W-NEW"); }, false, true},
      {"a stack element's unique id",
       [&](Array& root) {
         // The id of a stack's element is not a widget id in the sense of WidgetIds::omit, so this
         // edit changes both fingerprints.
         entry(root, 2, 0).find("elements")->as_array_mut()->at(0).as_dict_mut()->set("uniqueIdentifier", "E9");
       },
       false, false},
      {"a widget's size", [&](Array& root) { entry(root, 1, 0).set("gridSize", "medium"); }, false, false},
      {"a folder's name", [&](Array& root) { entry(root, 1, 2).set("displayName", "Play"); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each edit works on its own copy, so the changes do not add up over the cases.
    Value changed_state = base_state;
    c.edit(*changed_state.as_array_mut());
    const core::Layout changed = read(changed_state);
    EXPECT_EQ(core::layout_fingerprint(changed) == core::layout_fingerprint(original), c.same);
    EXPECT_EQ(core::fingerprint_ignoring_widget_ids(changed) == core::fingerprint_ignoring_widget_ids(original),
              c.same_without_ids);
    // layouts_equal follows the comparison without widget ids: a layout in which only a widget's
    // id changed still counts as equal.
    EXPECT_EQ(core::layouts_equal(changed, original), c.same_without_ids);
  }
}

// An icon state with no lists at all and one with an empty Dock and two empty pages give the same
// text.
TEST(Fingerprint, EmptyLayouts) {
  for (const Value& state : {Value(arr()), Value(arr(arr(), arr(), arr()))}) {
    EXPECT_EQ(base::compact_json(core::normalize_layout(read(state), core::WidgetIds::include)),
              R"({"dock":[],"pages":[]})");
  }
}

// The fingerprints digest text written straight from the layout; it must be
// the text of the normalised tree, byte for byte, or every kept fingerprint
// (plans, backups) would stop matching.
TEST(Fingerprint, StreamedTextMatchesTheNormalisedTree) {
  const struct {
    const char* name;
    Value state;
  } cases[] = {
      {"every kind of item", core_test::realistic_icon_state()},
      {"empty", arr()},
      {"empty pages", arr(arr(), arr(), arr())},
      {"ids that need escapes, and one that is not UTF-8",
       arr(arr(core_test::app_entry("com.example.\"quoted\"\n")),
           arr(core_test::app_entry("com.example.caf\u00e9"), core_test::app_entry("com.example.bad\xff\xfe")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the id that is not UTF-8 the test does not say what the bytes turn into, only that both
    // ways of writing the text treat them alike.
    const core::Layout layout = read(c.state);
    for (const core::WidgetIds ids : {core::WidgetIds::include, core::WidgetIds::omit})
      EXPECT_EQ(core::normalized_layout_text(layout, ids), base::compact_json(core::normalize_layout(layout, ids)));
  }
}

TEST(Fingerprint, ItemsPerContainer) {
  const core::Layout layout = read(core_test::realistic_icon_state());
  // The items come without widget ids, in the same summary form that item_summary gives.
  const auto containers = core::items_to_json(layout);
  ASSERT_EQ(containers.size(), 3u);  // the Dock and two pages; the empty page is left out
  EXPECT_EQ(containers[0].size(), 3u);
  EXPECT_EQ(containers[1].size(), 5u);
  EXPECT_EQ(containers[1][0][1], json(nullptr));  // the widget without its id
  // An empty page is left out but an empty Dock is not. The first container is therefore still the
  // Dock, with no items, although the page after it holds one.
  EXPECT_EQ(core::items_to_json(read(arr(arr(), arr(Value("a"))))).front().size(), 0u);
}

}  // namespace
