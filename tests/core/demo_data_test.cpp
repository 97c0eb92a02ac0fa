/*
 * Holds the built-in demo data to what the rest of the program reads from it. The helpers run each
 * embedded document through the real parsers, and the tests then check the device, the grid, the
 * layout with its widgets and folders, the dates and the installed apps. The last test joins
 * layout and app list by bundle id, so an edit to one document often needs a matching edit to
 * another. Many checks are exact counts that have to be updated together with the data.
 */
#include "core/demo_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/time.h"
#include "core/device_records.h"
#include "core/grid.h"
#include "core/model.h"
#include "core/payload.h"
#include "plist/codec.h"
#include "tests/support/matchers.h"

namespace {

using test_support::HasValue;

// An ASSERT macro can't be used in a function that returns a value. When the device can't be read,
// the failure is recorded and an empty device goes back to the caller.
core::DeviceInfo demo_device() {
  auto doc = base::parse_json_document(core::demo_device_json());
  EXPECT_THAT(doc, HasValue());
  auto info = core::read_device_info(*doc);
  EXPECT_THAT(info, HasValue());
  return info ? *info : core::DeviceInfo{};
}

std::vector<core::InstalledApp> demo_apps() {
  auto doc = base::parse_json_document(core::demo_installed_apps_json());
  EXPECT_THAT(doc, HasValue());
  auto apps = core::read_installed_apps(*doc);
  EXPECT_THAT(apps, HasValue());
  return apps ? *apps : std::vector<core::InstalledApp>{};
}

// The fallback is an empty array, so a caller still receives the list form after a failure has
// been recorded.
plist::Value demo_icon_state() {
  auto value = plist::parse_xml(core::demo_icon_state_xml());
  EXPECT_THAT(value, HasValue());
  return value ? *value : plist::Value(plist::Array{});
}

core::Layout demo_layout() {
  auto layout = core::parse_icon_state(demo_icon_state());
  EXPECT_THAT(layout, HasValue());
  return layout ? *layout : core::Layout{};
}

std::string text_of(const core::Item& item, std::string_view key) {
  return std::string(core::raw_text(item, key).value_or("<none>"));
}

std::vector<std::string> ids_of(const core::ItemList& items) {
  std::vector<std::string> ids;
  for (const core::Item& item : items) ids.push_back(item.id);
  return ids;
}

std::size_t count_kind(const core::ItemList& items, core::ItemKind kind) {
  return static_cast<std::size_t>(
      std::count_if(items.begin(), items.end(), [kind](const core::Item& item) { return item.kind == kind; }));
}

// Every date anywhere in the value, folders and stacks included.
void collect_dates(const plist::Value& value, std::vector<plist::Date>& out) {
  // A value is of one kind, so at most one of the three branches does anything; the recursion ends
  // at values that are neither array nor dictionary.
  if (const auto date = value.as_date()) out.push_back(*date);
  if (const auto* array = value.as_array())
    for (const plist::Value& element : *array) collect_dates(element, out);
  if (const auto* dict = value.as_dict())
    for (const auto& [key, element] : *dict) collect_dates(element, out);
}

// Appends the texts stored under the key at any depth, in the order they are met while walking the
// value. The test of bundle versions relies on that order.
void collect_texts(const plist::Value& value, std::string_view key, std::vector<std::string>& out) {
  if (const auto* array = value.as_array())
    for (const plist::Value& element : *array) collect_texts(element, key, out);
  if (const auto* dict = value.as_dict())
    for (const auto& [k, element] : *dict) {
      // Only strings are taken. The walk still goes into the element afterwards, since a container
      // under the same key may hold further matches.
      if (k == key && element.as_string()) out.push_back(*element.as_string());
      collect_texts(element, key, out);
    }
}

// Converts UTC text to seconds since the start of 2001, the scale of the plist dates:
// 2001-01-01T00:00:00Z gives 0 and 2026-01-01T00:00:00Z gives 788918400. The text must be valid,
// because the parsed result is used unchecked.
double apple_seconds(std::string_view utc) {
  return static_cast<double>(base::parse_utc(utc)->time_since_epoch().count() - base::apple_epoch_unix);
}

TEST(DemoData, Device) {
  const core::DeviceInfo info = demo_device();
  EXPECT_THAT(info.udid, ::testing::MatchesRegex("[0-9]{8}-[0-9A-Z]{17}"));
  EXPECT_EQ(info.transport, core::Transport::usb);
  EXPECT_EQ(info.name, "Demo iPhone");
  EXPECT_EQ(info.product_type, "iPhone99,1");
  EXPECT_EQ(info.product_version, "27.2");
  EXPECT_EQ(info.build_version, "25C0000");
  EXPECT_EQ(info.device_class, "iPhone");
  // The file is in the stores' own form: seven members in order, two-space indent.
  EXPECT_EQ(base::pretty_json(core::to_json(info)) + "\n", core::demo_device_json());
}

TEST(DemoData, MetricsAreRealsOfAFourBySixGrid) {
  auto metrics = plist::parse_xml(core::demo_metrics_xml());
  ASSERT_THAT(metrics, HasValue());
  const std::map<std::string, double> expected = {
      {"homeScreenIconColumns", 4.0},       {"homeScreenIconRows", 6.0},      {"homeScreenIconDockMaxCount", 4.0},
      {"homeScreenIconFolderColumns", 3.0}, {"homeScreenIconFolderRows", 3.0},
  };
  ASSERT_NE(metrics->as_dict(), nullptr);
  // Equal sizes, together with finding each expected key below, rule out an extra key.
  EXPECT_EQ(metrics->as_dict()->size(), expected.size());
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    const plist::Value* found = metrics->as_dict()->find(key);
    ASSERT_NE(found, nullptr);
    // The kind matters as well as the number: an integer 4 would fail here.
    ASSERT_TRUE(found->is_real());
    EXPECT_EQ(found->as_real(), value);
  }
  // The reals come out as whole columns and rows, which gives a page of 4 by 6, or 24 slots.
  const core::Grid grid = core::grid_metrics(*metrics, demo_device().device_class);
  EXPECT_EQ(grid, (core::Grid{.fallback = std::nullopt,
                              .columns = 4,
                              .rows = 6,
                              .dock_max = 4,
                              .folder_columns = 3,
                              .folder_rows = 3}));
}

TEST(DemoData, IconStateIsTheListFormWithSixArrays) {
  const plist::Value icon_state = demo_icon_state();
  ASSERT_NE(icon_state.as_array(), nullptr);
  // The first array is the dock and the other five are the pages.
  EXPECT_EQ(icon_state.as_array()->size(), 6u);
  const core::Layout layout = demo_layout();
  ASSERT_EQ(layout.pages.size(), 5u);

  EXPECT_THAT(ids_of(layout.dock), ::testing::ElementsAre("com.apple.mobilephone", "com.apple.mobilesafari",
                                                          "com.apple.MobileSMS", "com.apple.Music"));

  // Each row's kinds add up to its item count, as on page 2: 16 apps, 3 folders and 1 web clip
  // make 20.
  const struct {
    std::size_t page;
    std::size_t items, apps, widgets, stacks, folders, web_clips;
  } pages[] = {
      {.page = 0, .items = 14, .apps = 12, .widgets = 2, .stacks = 0, .folders = 0, .web_clips = 0},
      {.page = 1, .items = 9, .apps = 8, .widgets = 0, .stacks = 1, .folders = 0, .web_clips = 0},
      {.page = 2, .items = 20, .apps = 16, .widgets = 0, .stacks = 0, .folders = 3, .web_clips = 1},
      {.page = 3, .items = 2, .apps = 0, .widgets = 2, .stacks = 0, .folders = 0, .web_clips = 0},
      {.page = 4, .items = 11, .apps = 11, .widgets = 0, .stacks = 0, .folders = 0, .web_clips = 0},
  };
  const core::Grid grid = core::grid_metrics(*plist::parse_xml(core::demo_metrics_xml()), "iPhone");
  for (const auto& p : pages) {
    SCOPED_TRACE("page " + std::to_string(p.page));
    const core::ItemList& items = layout.pages[p.page];
    EXPECT_EQ(items.size(), p.items);
    EXPECT_EQ(count_kind(items, core::ItemKind::app), p.apps);  // page 2 counts the Safari web app
    EXPECT_EQ(count_kind(items, core::ItemKind::widget), p.widgets);
    EXPECT_EQ(count_kind(items, core::ItemKind::stack), p.stacks);
    EXPECT_EQ(count_kind(items, core::ItemKind::folder), p.folders);
    EXPECT_EQ(count_kind(items, core::ItemKind::web_clip), p.web_clips);
    EXPECT_EQ(count_kind(items, core::ItemKind::unknown), 0u);
    // Every page fits the phone's grid.
    const auto slots = core::total_slots(items);
    ASSERT_TRUE(slots.has_value());
    // The product is taken in 64 bits to match the slot count; the limit is 4 times 6, or 24.
    EXPECT_LE(*slots, std::uint64_t{grid.columns} * grid.rows);
  }
}

TEST(DemoData, WidgetsAndTheStack) {
  const core::Layout layout = demo_layout();
  ASSERT_EQ(layout.pages.size(), 5u);
  const core::ItemList& first = layout.pages[0];
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0].kind, core::ItemKind::widget);
  EXPECT_EQ(text_of(first[0], "containerBundleIdentifier"), "com.apple.weather");
  EXPECT_EQ(text_of(first[0], "gridSize"), "medium");
  EXPECT_TRUE(core::raw_has(first[0], "userSelectedElementIdentifier"));
  EXPECT_EQ(first[1].kind, core::ItemKind::widget);
  EXPECT_EQ(text_of(first[1], "containerBundleIdentifier"), "com.apple.mobilecal");
  EXPECT_EQ(text_of(first[1], "gridSize"), "small");

  // at() throws on an empty page, which fails the test instead of reading past the end.
  const core::Item& stack = layout.pages[1].at(0);
  EXPECT_EQ(stack.kind, core::ItemKind::stack);
  EXPECT_EQ(text_of(stack, "gridSize"), "large");
  // The stack's members are read from its raw dictionary, and their order counts: the first is
  // compared with the selection below.
  const plist::Value* elements = stack.raw.as_dict()->find("elements");
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->as_array()->size(), 3u);
  std::vector<std::string> hosts;
  for (const plist::Value& element : *elements->as_array())
    hosts.push_back(*element.as_dict()->find("containerBundleIdentifier")->as_string());
  EXPECT_THAT(hosts, ::testing::ElementsAre("com.apple.mobileslideshow", "com.apple.reminders", "com.apple.news"));
  // The stack names its selected widget by unique identifier, and here that is the first of the
  // three.
  EXPECT_EQ(text_of(stack, "userSelectedElementIdentifier"),
            *elements->as_array()->front().as_dict()->find("uniqueIdentifier")->as_string());

  const core::ItemList& widgets = layout.pages[3];
  ASSERT_EQ(widgets.size(), 2u);
  EXPECT_EQ(text_of(widgets[0], "containerBundleIdentifier"), "com.apple.mobileslideshow");
  EXPECT_EQ(text_of(widgets[0], "gridSize"), "large");
  // This widget is told by its element type, where the others are checked by the app that hosts
  // them.
  EXPECT_EQ(text_of(widgets[1], "elementType"), "appPredictions");
  EXPECT_EQ(text_of(widgets[1], "gridSize"), "medium");
  EXPECT_EQ(widgets[1].name, "Siri Suggestions");
  const plist::Dictionary& suggestions = *widgets[1].raw.as_dict();
  ASSERT_NE(suggestions.find("allowsSuggestions"), nullptr);
  ASSERT_NE(suggestions.find("allowsExternalSuggestions"), nullptr);
  // Comparing with an optional keeps a value that is not a boolean apart from one that is false.
  EXPECT_EQ(suggestions.find("allowsSuggestions")->as_bool(), std::optional<bool>(true));
  EXPECT_EQ(suggestions.find("allowsExternalSuggestions")->as_bool(), std::optional<bool>(false));
}

TEST(DemoData, FoldersWebClipAndWebApp) {
  const core::Layout layout = demo_layout();
  ASSERT_EQ(layout.pages.size(), 5u);
  const core::ItemList& page = layout.pages[2];
  // The sizes are apps per folder page. None exceeds 9, the 3 by 3 folder grid of the metrics.
  const struct {
    const char* id;
    std::vector<std::size_t> pages;
  } folders[] = {
      {"folder:Utilities", {9, 4}},
      {"folder:Productivity", {9, 9, 2}},
      {"folder:Social", {6}},
  };
  ASSERT_GE(page.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(folders[i].id);
    EXPECT_EQ(page[i].id, folders[i].id);
    EXPECT_EQ(text_of(page[i], "listType"), "folder");
    // A folder is marked by its list type and carries no icon type, unlike the web app further
    // down.
    EXPECT_FALSE(core::raw_has(page[i], "iconType"));
    std::vector<std::size_t> sizes;
    for (const core::ItemList& folder_page : page[i].pages) {
      sizes.push_back(folder_page.size());
      // Equal counts mean that a folder page holds nothing but apps.
      EXPECT_EQ(count_kind(folder_page, core::ItemKind::app), folder_page.size());
    }
    EXPECT_EQ(sizes, folders[i].pages);
  }
  const core::Item& clip = page[3];
  EXPECT_EQ(clip.kind, core::ItemKind::web_clip);
  EXPECT_THAT(clip.id, ::testing::MatchesRegex("[0-9A-F]{32}"));
  EXPECT_EQ(text_of(clip, "displayName"), "Train Times");
  EXPECT_TRUE(core::raw_has(clip, "webClipURL"));
  const core::Item& web_app = page[4];
  // The web app has the item kind of an ordinary app, so code that wants installed apps must ask
  // this question as well.
  EXPECT_TRUE(core::is_safari_web_app(web_app));
  EXPECT_EQ(text_of(web_app, "displayName"), "Recipes");
  EXPECT_EQ(text_of(web_app, "iconType"), "app");
  EXPECT_EQ(count_kind(page, core::ItemKind::app) - 1, 15u) << "15 apps besides the web app";

  const core::Item& installing = layout.pages[4].back();
  EXPECT_EQ(installing.id, "com.example.parkingpal");
  // An app still being installed has just two keys in its dictionary, and the parser must accept
  // it in that form.
  EXPECT_EQ(installing.raw.as_dict()->size(), 2u);
  EXPECT_EQ(text_of(installing, "displayName"), "Parking Pal");
}

TEST(DemoData, DatesAndVersions) {
  std::vector<plist::Date> dates;
  collect_dates(demo_icon_state(), dates);
  EXPECT_EQ(dates.size(), 89u);
  // The dates must fall within 2026: the start is included and the end is not.
  const double start = apple_seconds("2026-01-01T00:00:00Z");
  const double end = apple_seconds("2027-01-01T00:00:00Z");
  std::size_t fractional = 0;
  for (const plist::Date& date : dates) {
    EXPECT_GE(date.seconds, start);
    EXPECT_LT(date.seconds, end);
    // A date has a fraction when rounding down changes it. With 60 such dates among 89, the other
    // 29 are whole seconds.
    if (date.seconds != std::floor(date.seconds)) ++fractional;
  }
  EXPECT_EQ(fractional, 60u);

  std::vector<std::string> versions;
  collect_texts(demo_icon_state(), "bundleVersion", versions);
  ASSERT_FALSE(versions.empty());
  // Versions count up from 2000 in the order of the walk, so the first is "2000" and the third
  // "2002". Inserting an app with a version in the middle shifts the numbers of those after it.
  for (std::size_t i = 0; i < versions.size(); ++i) EXPECT_EQ(versions[i], std::to_string(2000 + i));
}

TEST(DemoData, InstalledApps) {
  const std::vector<core::InstalledApp> apps = demo_apps();
  EXPECT_EQ(apps.size(), 140u);
  // A set drops repeats, so its size equals the list's only when no bundle id occurs twice.
  std::set<std::string> unique;
  std::vector<std::string> visible, hidden, placeholders, apple_user;
  std::size_t system = 0, user = 0;
  for (const core::InstalledApp& app : apps) {
    SCOPED_TRACE(app.bundle_id);
    unique.insert(app.bundle_id);
    if (app.kind == core::AppKind::system()) ++system;
    if (app.kind == core::AppKind::user()) ++user;
    if (app.hidden) {
      hidden.push_back(app.bundle_id);
      // Hidden apps are system apps without a name, while visible ones must have a name, which the
      // lists below rely on.
      EXPECT_EQ(app.kind, core::AppKind::system());
      EXPECT_EQ(app.name, std::nullopt);
    } else {
      visible.push_back(app.bundle_id);
      EXPECT_TRUE(app.name.has_value());
    }
    if (app.placeholder) placeholders.push_back(*app.name);
    if (app.kind == core::AppKind::user() && app.bundle_id.starts_with("com.apple.")) apple_user.push_back(*app.name);
    EXPECT_TRUE(app.bundle_id.starts_with("com.apple.") || app.bundle_id.starts_with("com.example."));
  }
  EXPECT_EQ(unique.size(), apps.size());
  // 63 and 77 add up to the 140 apps, so no app is of a third kind.
  EXPECT_EQ(system, 63u);
  EXPECT_EQ(user, 77u);
  EXPECT_THAT(hidden,
              ::testing::UnorderedElementsAre(
                  "com.apple.webapp", "com.apple.sidecar", "com.apple.PreviewShell", "com.apple.TVRemoteApp",
                  "com.apple.FTMInternal", "com.apple.Posters.ImagePlaygroundPosterApp",
                  "com.apple.AccountAuthenticationDialog", "com.apple.CTCarrierSpaceAuth",
                  "com.apple.datadetectors.DDActionsService", "com.apple.family", "com.apple.PassbookUIService",
                  "com.apple.SafariViewService", "com.apple.ScreenTimeUnlock", "com.apple.WebSheet",
                  "com.apple.iad.iAdOptOut", "com.apple.mobilesms.compose", "com.apple.SharingViewService",
                  "com.apple.PrintKit.Print-Center", "com.apple.CompassCalibrationViewService",
                  "com.apple.CoreAuthUI", "com.apple.InCallService", "com.apple.MailCompositionService"));
  EXPECT_THAT(placeholders, ::testing::UnorderedElementsAre("Parking Pal", "Downloading App"));
  EXPECT_THAT(apple_user, ::testing::UnorderedElementsAre("GarageBand", "iMovie", "Keynote", "Pages", "Numbers"));
  // The visible apps are the first 118 icon keys, in the same order.
  const auto keys = core::demo_icon_keys();
  // Must hold before the next line, which takes an iterator 118 places into the keys. The 118
  // visible and 22 hidden apps make up the 140.
  ASSERT_EQ(keys.size(), 120u);
  EXPECT_EQ(visible, std::vector<std::string>(keys.begin(), keys.begin() + 118));
}

TEST(DemoData, HomeScreenAppsAreInstalledAndTheRestFormTheAppLibrary) {
  const std::vector<core::InstalledApp> apps = demo_apps();
  const core::Layout layout = demo_layout();
  std::map<std::string, const core::InstalledApp*> by_id;
  // The map points into the vector, so the list of apps must not change while the map is in use.
  for (const core::InstalledApp& app : apps) by_id[app.bundle_id] = &app;

  std::set<std::string> placed;
  std::size_t home_apps = 0;
  for (const core::PlacedItem& placed_item : core::items_with_places(layout)) {
    const core::Item& item = *placed_item.item;
    // Both the item's id and its bundle id, where it has one, count as placed. This is done before
    // the filter below, so items that are not ordinary apps also keep an app out of the library.
    placed.insert(item.id);
    if (auto bundle_id = core::app_bundle_id(item)) placed.insert(std::string(*bundle_id));
    // Web apps are left out because they are not in the installed list, and the lookup below would
    // fail for them.
    if (item.kind != core::ItemKind::app || core::is_safari_web_app(item)) continue;
    ++home_apps;
    SCOPED_TRACE(item.id);
    const auto found = by_id.find(item.id);
    ASSERT_NE(found, by_id.end()) << "not installed";
    EXPECT_FALSE(found->second->hidden);
    // The label on the home screen must equal the installed name; an app without a name would fail
    // too.
    EXPECT_EQ(found->second->name, text_of(item, "displayName"));
    if (core::raw_has(item, "bundleIdentifier")) {
      EXPECT_EQ(text_of(item, "bundleIdentifier"), item.id);
    }
  }
  // The dock gives 4, the pages 12, 8, 15, 0 and 11 without the web app, and the folders 13, 20
  // and 6, which makes 89.
  EXPECT_EQ(home_apps, 89u);

  std::vector<std::string> library;
  std::size_t library_system = 0, library_user = 0;
  for (const core::InstalledApp& app : apps) {
    // What remains is the app library: visible apps that have no place on the home screen.
    if (app.hidden || placed.contains(app.bundle_id)) continue;
    library.push_back(*app.name);
    if (app.kind == core::AppKind::system()) ++library_system;
    if (app.kind == core::AppKind::user()) ++library_user;
  }
  // The 118 visible apps less the 89 on the home screen leave 29, of which 4 are system apps and
  // 25 are user apps.
  EXPECT_EQ(library.size(), 29u);
  EXPECT_EQ(library_system, 4u);
  EXPECT_EQ(library_user, 25u);
  // Of the two placeholders, this one is only in the library; Parking Pal sits at the end of the
  // last page.
  EXPECT_THAT(library, ::testing::Contains("Downloading App"));
}

}  // namespace
