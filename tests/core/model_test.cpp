/*
 * Checks how an icon state becomes a core::Layout and what is then read from its items: ids,
 * kinds, places, slot counts, descriptions and display names. The identity and display name tests
 * send plist values through the parser by way of read, while the accessor tests make single items
 * by hand with make_item, so that a failure there does not depend on parsing. Most cases sit in
 * tables whose loop names the running case with SCOPED_TRACE. The last test covers the clock
 * helpers, which share nothing with the rest.
 */
#include "core/model.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/device_records.h"
#include "core/payload.h"
#include "tests/core/icon_state_fixture.h"
#include "tests/support/matchers.h"

namespace {

using core::DockPlace;
using core::FolderPlace;
using core::Item;
using core::ItemKind;
using core::Layout;
using core::PagePlace;
using core::Place;
using core_test::arr;
using plist::Array;
using plist::Dictionary;
using plist::Value;
using test_support::HasValue;

// Reports a failed parse without ending the test and hands back an empty Layout, so callers that
// index into pages rely on the parse having worked.
Layout read(const Value& icon_state) {
  auto layout = core::parse_icon_state(icon_state);
  EXPECT_THAT(layout, HasValue());
  return layout ? *layout : Layout{};
}

// Flattens the layout to ids: the Dock first, then the pages, with a folder's contents directly
// after the folder itself.
std::vector<std::string> ids_in_reading_order(const Layout& layout) {
  std::vector<std::string> ids;
  for (const auto& placed : core::items_with_places(layout)) ids.push_back(placed.item->id);
  return ids;
}

// Skips the parser, so kind and raw may be combined freely and no fallback name is set. The id
// stays "x" unless a case depends on it.
Item make_item(ItemKind kind, Value raw, std::string id = "x") {
  Item item;
  item.kind = kind;
  item.raw = std::move(raw);
  item.id = std::move(id);
  return item;
}

// Pins id, kind and place together for every item of the shared fixture. In the places the last
// number is the position and the one before it the page: FolderPlace{"folder:Work", 1, 0} is the
// first item on the second page of that folder. The second Work folder has the same base id as the
// first and therefore reads as folder:Work#2.
TEST(ItemIdentity, RealisticIconStateInReadingOrder) {
  const Layout layout = read(core_test::realistic_icon_state());
  const struct {
    std::string id;
    ItemKind kind;
    Place place;
  } expected[] = {
      {"com.apple.mobilesafari", ItemKind::app, DockPlace{0}},
      {"com.apple.mobilemail", ItemKind::app, DockPlace{1}},
      {"com.apple.mobilephone", ItemKind::app, DockPlace{2}},
      {"widget:com.apple.weather/com.apple.weather.forecast/small", ItemKind::widget, PagePlace{0, 0}},
      {"com.apple.Maps", ItemKind::app, PagePlace{0, 1}},
      {"folder:Work", ItemKind::folder, PagePlace{0, 2}},
      {"com.apple.Numbers", ItemKind::app, FolderPlace{"folder:Work", 0, 0}},
      {"com.apple.Pages", ItemKind::app, FolderPlace{"folder:Work", 0, 1}},
      {"com.apple.Keynote", ItemKind::app, FolderPlace{"folder:Work", 1, 0}},
      {"com.apple.webapp.1F2E", ItemKind::web_clip, PagePlace{0, 3}},
      // SHA-256 of {"displayName":"Thing","iconType":"shortcut"}.
      {"unknown:8d04aaf2c8f7", ItemKind::unknown, PagePlace{0, 4}},
      {"widget:unknown/stack/medium", ItemKind::stack, PagePlace{1, 0}},
      {"folder:Work#2", ItemKind::folder, PagePlace{1, 1}},
      {"widget:unknown/appPredictions/medium", ItemKind::widget, PagePlace{1, 2}},
      {"com.apple.mobilenotes", ItemKind::app, PagePlace{1, 3}},
  };
  const auto placed = core::items_with_places(layout);
  // Must be fatal: the loop below indexes expected by the size of placed, and a longer list would
  // read past the table's end.
  ASSERT_EQ(placed.size(), std::size(expected));
  for (std::size_t i = 0; i < placed.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(placed[i].item->id, expected[i].id);
    EXPECT_EQ(placed[i].item->kind, expected[i].kind);
    EXPECT_EQ(placed[i].place, expected[i].place);
  }
  // An empty page yields no placed items, so the loop above cannot show that page 2 was kept.
  EXPECT_EQ(layout.pages.size(), 3u);
  EXPECT_TRUE(layout.pages[2].empty());
  // Fallback names are set when the item is made.
  EXPECT_EQ(layout.pages[0][0].name, "com.apple.weather");
  EXPECT_EQ(layout.pages[1][0].name, "Widget Stack");
  EXPECT_EQ(layout.pages[1][2].name, "Siri Suggestions");
  // Safari carries its own displayName in raw, and the parser leaves the name field unset for it.
  EXPECT_EQ(layout.dock[0].name, std::nullopt);
}

// Repeated ids of folders, widgets and unknown entries get "#2", "#3" and so on, in reading order,
// while copies of an app share one id. The number is raised until the id is free: in Work, Work#2,
// Work the middle folder holds folder:Work#2 by its own name, so the third one becomes
// folder:Work#3. Numbering runs over the Dock, pages and folder contents together.
TEST(ItemIdentity, MadeUniqueAcrossTheWholeRead) {
  const Dictionary folder_work{{"displayName", "Work"}, {"listType", "folder"}, {"iconLists", arr()}};
  const Dictionary folder_work2{{"displayName", "Work#2"}, {"listType", "folder"}, {"iconLists", arr()}};
  const Dictionary nameless{{"listType", "folder"}, {"iconLists", arr()}};
  // With iconType "custom" and no elementType the entry is identified as a stack. The next value
  // has an elementType but no gridSize, which puts "unsized" in its id.
  const Dictionary bare_widget{{"iconType", "custom"}, {"gridSize", "small"}};
  const Dictionary nothing_widget{{"elementType", "widget"}};
  const struct {
    const char* name;
    Value icon_state;
    std::vector<std::string> ids;
  } cases[] = {
      {"two folders named Work, the second inside a page after the Dock",
       arr(arr(folder_work), arr(folder_work)),
       {"folder:Work", "folder:Work#2"}},
      {"Work, Work#2, Work", arr(arr(), arr(folder_work, folder_work2, folder_work)),
       {"folder:Work", "folder:Work#2", "folder:Work#3"}},
      {"a folder's contents come right after it",
       arr(arr(Dictionary{{"displayName", "Work"}, {"listType", "folder"}, {"iconLists", arr(arr(folder_work))}},
                   folder_work)),
       {"folder:Work", "folder:Work#2", "folder:Work#3"}},
      {"nameless folders", arr(arr(nameless, nameless)), {"folder:", "folder:#2"}},
      {"two copies of one app keep one id",
       arr(arr(core_test::app_entry("com.apple.Maps")), arr(core_test::app_entry("com.apple.Maps"), "com.apple.Maps")),
       {"com.apple.Maps", "com.apple.Maps", "com.apple.Maps"}},
      {"an app id does not push a folder aside, but a folder id is checked against it",
       arr(arr(Value("folder:Work"), folder_work)), {"folder:Work", "folder:Work#2"}},
      {"widgets without displayIdentifier", arr(arr(bare_widget, bare_widget, nothing_widget)),
       {"widget:unknown/stack/small", "widget:unknown/stack/small#2", "widget:unknown/widget/unsized"}},
      {"widget without any identifying key", arr(arr(Dictionary{{"iconType", "custom"}, {"gridSize", Value(3)}})),
       {"widget:unknown/stack/unsized"}},
      // SHA-256 of the compact JSON texts 7 and true.
      {"scalars in a page", arr(arr(), arr(Value(7), Value(7), Value(true))),
       {"unknown:7902699be42c", "unknown:7902699be42c#2", "unknown:b5bea41b6c62"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_in_reading_order(read(c.icon_state)), c.ids);
  }
}

// An item that is not a widget or stack falls back to 1 slot when it has no usable gridSize,
// whereas a widget or stack without a known size has no slot count at all. A readable size wins
// over the kind: an app marked medium takes 8. Size names are matched with their case, so "Small"
// is not recognised.
TEST(ItemAccessors, SlotsBySizeAndKind) {
  const struct {
    const char* name;
    ItemKind kind;
    Value raw;
    std::optional<std::uint64_t> slots;
  } cases[] = {
      {"app", ItemKind::app, Dictionary{{"bundleIdentifier", "a"}}, 1},
      {"old-form app", ItemKind::app, Value("a"), 1},
      {"app with medium gridSize", ItemKind::app, Dictionary{{"gridSize", "medium"}}, 8},
      {"widget without gridSize", ItemKind::widget, Dictionary{}, std::nullopt},
      {"stack without gridSize", ItemKind::stack, Dictionary{}, std::nullopt},
      {"small widget", ItemKind::widget, Dictionary{{"gridSize", "small"}}, 4},
      {"large stack", ItemKind::stack, Dictionary{{"gridSize", "large"}}, 16},
      {"extraLarge widget", ItemKind::widget, Dictionary{{"gridSize", "extraLarge"}}, std::nullopt},
      {"Small is not small", ItemKind::widget, Dictionary{{"gridSize", "Small"}}, std::nullopt},
      {"gridSize that is not text", ItemKind::folder, Dictionary{{"gridSize", Value(4)}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::slots(make_item(c.kind, c.raw)), c.slots);
  }
  const std::vector<Item> countable{make_item(ItemKind::app, Value("a")),
                                    make_item(ItemKind::widget, Dictionary{{"gridSize", "medium"}})};
  // One app plus a medium widget: 1 + 8 = 9.
  EXPECT_EQ(core::total_slots(countable), 9u);
  const std::vector<Item> with_unsized{make_item(ItemKind::app, Value("a")), make_item(ItemKind::widget, Dictionary{})};
  // One item of unknown size makes the whole total unknown; counting it as 0 would make a full
  // page look as if it had room.
  EXPECT_EQ(core::total_slots(with_unsized), std::nullopt);
}

TEST(ItemAccessors, Descriptions) {
  // This name equals the container's bundle id, as the parser's fallback does, so only the part
  // after the last dot is shown: "weather". The renamed copy has a real name, which is shown in
  // full.
  Item named_widget = make_item(ItemKind::widget, Dictionary{{"containerBundleIdentifier", "com.example.weather"},
                                                             {"gridSize", "small"}});
  named_widget.name = "com.example.weather";
  Item renamed_widget = named_widget;
  renamed_widget.name = "Weather";
  const struct {
    const char* name;
    Item item;
    std::string description;
  } cases[] = {
      {"app by its name", make_item(ItemKind::app, Dictionary{{"displayName", "Maps"}}), "Maps"},
      {"app by its id", make_item(ItemKind::app, Value("com.apple.camera"), "com.apple.camera"), "com.apple.camera"},
      {"folder", make_item(ItemKind::folder, Dictionary{{"defaultDisplayName", "Work"}}),
       "the \u201cWork\u201d folder"},
      {"nameless folder", make_item(ItemKind::folder, Dictionary{}), "the \u201c\u201d folder"},
      {"web clip", make_item(ItemKind::web_clip, Dictionary{{"displayName", "Example"}}), "the web clip Example"},
      {"widget named by its bundle id", named_widget, "the weather widget (small)"},
      {"widget with an app name", renamed_widget, "the Weather widget (small)"},
      {"widget without size", make_item(ItemKind::widget, Dictionary{{"displayName", "Clock"}}), "the Clock widget"},
      {"stack", make_item(ItemKind::stack, Dictionary{{"gridSize", "large"}}), "a widget stack (large)"},
      {"stack without size", make_item(ItemKind::stack, Dictionary{}), "a widget stack"},
      {"unknown", make_item(ItemKind::unknown, Value(5), "unknown:abc"), "unknown:abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::describe_item(c.item), c.description);
  }
}

// A Safari web app carries Safari's bundleIdentifier but a displayIdentifier of its own. It must
// not report a bundle id, or it would be taken for Safari itself, for example when installed names
// are looked up.
TEST(ItemAccessors, SafariWebApps) {
  const Item web_app = make_item(
      ItemKind::app, Dictionary{{"bundleIdentifier", "com.apple.mobilesafari"}, {"displayIdentifier", "com.apple.webapp.X"}});
  EXPECT_TRUE(core::is_safari_web_app(web_app));
  EXPECT_EQ(core::app_bundle_id(web_app), std::nullopt);
  const Item safari = make_item(ItemKind::app, core_test::app_entry("com.apple.mobilesafari"));
  EXPECT_FALSE(core::is_safari_web_app(safari));
  EXPECT_EQ(core::app_bundle_id(safari), "com.apple.mobilesafari");
  // Without a bundleIdentifier, the displayIdentifier of an app serves as its bundle id.
  EXPECT_EQ(core::app_bundle_id(make_item(ItemKind::app, Dictionary{{"displayIdentifier", "d"}})), "d");
  // Items that are not apps have no app bundle id, even when raw holds a bundleIdentifier.
  EXPECT_EQ(core::app_bundle_id(make_item(ItemKind::widget, Dictionary{{"bundleIdentifier", "b"}})), std::nullopt);
}

// An existing key is overwritten and a missing one is added. A bare string has no keys, so the
// call leaves it as it is and the old form is not turned into a dictionary.
TEST(ItemAccessors, SetRawStringKeepsPlaceAndIgnoresBareStrings) {
  Item item = make_item(ItemKind::folder, Dictionary{{"displayName", "A"}, {"listType", "folder"}});
  core::set_raw_string(item, "displayName", "B");
  core::set_raw_string(item, "gridSize", "small");
  const Dictionary want{{"displayName", "B"}, {"listType", "folder"}, {"gridSize", "small"}};
  EXPECT_EQ(item.raw, Value(want));
  Item bare = make_item(ItemKind::app, Value("com.apple.camera"));
  core::set_raw_string(bare, "displayName", "Camera");
  EXPECT_EQ(bare.raw, Value("com.apple.camera"));
}

// The records are chosen to tell name sources apart: Safari's name here differs from the one on
// its icon, Mail's record has no name, and com.apple.reminders has no record at all.
std::vector<core::InstalledApp> installed() {
  return {
      {.bundle_id = "com.apple.Maps", .name = "Old Maps"},
      {.bundle_id = "com.apple.Maps", .name = "Maps"},  // a later record wins
      {.bundle_id = "com.apple.weather", .name = "Weather"},
      {.bundle_id = "com.apple.mobilemail", .name = std::nullopt},
      {.bundle_id = "com.apple.mobilephone", .name = "Phone"},
      {.bundle_id = "com.apple.mobilesafari", .name = "Safari App"},
      {.bundle_id = "com.apple.mobilecal", .name = "Calendar"},
  };
}

// Names from the installed apps fill gaps and replace a widget's bundle id fallback, but do not
// override a displayName the icon already has. Siri Suggestions keeps its fallback, having no host
// app to take a name from.
TEST(DisplayNames, AppliedToUnnamedAppsAndWidgets) {
  Layout layout = read(core_test::realistic_icon_state());
  core::apply_display_names(layout, installed());
  EXPECT_EQ(layout.dock[0].name, std::nullopt);  // Safari has its own displayName
  EXPECT_EQ(layout.dock[1].name, std::nullopt);  // Mail's record has no name
  EXPECT_EQ(layout.dock[2].name, "Phone");       // the bare string
  EXPECT_EQ(layout.pages[0][0].name, "Weather");
  EXPECT_EQ(layout.pages[0][1].name, "Maps");
  EXPECT_EQ(core::item_display_name(layout.pages[0][1]), "Maps");
  EXPECT_EQ(layout.pages[1][2].name, "Siri Suggestions");
}

TEST(DisplayNames, LayoutView) {
  const Layout layout = read(core_test::realistic_icon_state());
  // The view takes the installed apps directly, so the layout can stay const and
  // apply_display_names is not called first.
  const core::LayoutView view = core::build_layout_view(layout, installed());
  ASSERT_EQ(view.dock.size(), 3u);
  EXPECT_EQ(view.dock[0].name, "Safari");
  EXPECT_EQ(view.dock[2].name, "Phone");
  EXPECT_EQ(view.dock[2].bundle_id, "com.apple.mobilephone");
  EXPECT_EQ(view.dock[2].place, Place{DockPlace{2}});
  ASSERT_EQ(view.pages.size(), 3u);

  // Three identifiers of one widget are kept apart here: the host app, the widget's kind, and the
  // bundle id, which is not the host's.
  const core::ItemView& weather = view.pages[0][0];
  EXPECT_EQ(weather.name, "Weather");
  EXPECT_EQ(weather.host, (core::HostApp{"com.apple.weather", "Weather"}));
  EXPECT_EQ(weather.widget_kind, "com.apple.weather.forecast");
  EXPECT_EQ(weather.widget_size, core::WidgetSize("small"));
  EXPECT_EQ(weather.slots, 4u);
  EXPECT_EQ(weather.bundle_id, "com.apple.weather.WeatherWidget");

  const core::ItemView& folder = view.pages[0][2];
  ASSERT_EQ(folder.pages.size(), 2u);
  EXPECT_EQ(folder.pages[1][0].id, "com.apple.Keynote");
  // Items inside a folder carry a place that names the folder's id, so a view item can be located
  // without its parent.
  EXPECT_EQ(folder.pages[1][0].place, (Place{FolderPlace{"folder:Work", 1, 0}}));

  const core::ItemView& stack = view.pages[1][0];
  // Fatal, because the elements are indexed next. The host belongs to each element and not to the
  // stack, whose elements may come from different apps; the stack's 8 slots follow from its own
  // medium size.
  ASSERT_EQ(stack.elements.size(), 2u);
  EXPECT_EQ(stack.elements[0].host, (core::HostApp{"com.apple.mobilecal", "Calendar"}));
  // The bundle id is kept even though no installed record supplies a name.
  EXPECT_EQ(stack.elements[1].host, (core::HostApp{"com.apple.reminders", std::nullopt}));
  EXPECT_EQ(stack.elements[1].widget_kind, "com.apple.reminders.list");
  EXPECT_EQ(stack.host, std::nullopt);
  EXPECT_EQ(stack.slots, 8u);

  const core::ItemView& siri = view.pages[1][2];
  EXPECT_EQ(siri.name, "Siri Suggestions");
  EXPECT_EQ(siri.widget_kind, "appPredictions");
  EXPECT_EQ(siri.host, std::nullopt);
  EXPECT_TRUE(view.pages[2].empty());
}

TEST(Time, NowDateHasWholeSeconds) {
  const std::string now = core::now_date();
  // The pattern has no room for fractions of a second and demands the Z suffix.
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << now;
  using namespace std::chrono;
  // Rounds down and not towards zero: 1.5 seconds before the epoch becomes -2, where plain integer
  // truncation would give -1.
  EXPECT_EQ(core::floor_to_second(sys_seconds{seconds{0}} - milliseconds{1500}), sys_seconds{seconds{-2}});
}

}  // namespace
