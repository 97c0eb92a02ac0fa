/*
 * Compares two layouts and checks the changes found, as English sentences, as records and as JSON.
 * Most layouts come from a fixture changed by real ops or from the builder helpers, and pass
 * through the diff and then the describer. Other tests build the change records by hand, so
 * wording and JSON are checked apart from the comparison. Records and ops count pages from 0,
 * while sentences count them from 1. Expected lists are compared whole, so an extra, missing or
 * misplaced change fails.
 */
#include "core/diff.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "core/ops.h"
#include "core/payload.h"
#include "plist/codec.h"
#include "tests/core/layout_builder.h"
#include "tests/support/hostile_names.h"
#include "tests/support/temp_folder.h"

namespace {

using core::Layout;
using namespace core_test;

// Dock: Safari, Mail, Music
// page 0: Maps, Notes, folder Work [(Numbers, Pages), (Keynote)], the weather
//         widget w.weather (small), the web clip News
// page 1: Calendar, Photos, the widget stack s.stack (medium)
// page 2: Clock, folder Games [(Chess, Solitaire)]
// page 3: empty
Layout home() {
  // Parses in two steps, XML to a property list value and then to a layout. Each failure is
  // recorded with its own message and gives an empty layout, since a function that returns a value
  // cannot use ASSERT.
  const std::string text = test_support::read_file(test_support::fixture("core/diff/home.plist"));
  auto value = plist::parse_xml(text);
  if (!value) {
    ADD_FAILURE() << value.error().message;
    return {};
  }
  auto layout = core::parse_icon_state(*value);
  if (!layout) {
    ADD_FAILURE() << layout.error().message();
    return {};
  }
  return *layout;
}

// Builds the second layout by running ops from JSON on a copy of the first, so the cases read as
// user actions. If the ops do not parse or apply, the failure is recorded and the unchanged layout
// is returned; the diff is then empty and the test goes on to its next row.
Layout after_ops(const Layout& before, std::string_view ops_json) {
  auto ops = core::parse_ops_from_slice(ops_json);
  if (!ops) {
    ADD_FAILURE() << ops.error();
    return before;
  }
  auto after = core::apply_ops(before, *ops);
  if (!after) {
    ADD_FAILURE() << after.error().text();
    return before;
  }
  return *after;
}

std::vector<std::string> sentences(const Layout& before, const Layout& after) {
  // The diff sees just the two layouts. It is not told which ops ran, so each sentence has to be
  // worked out from what differs between them.
  return core::describe_diff(core::diff_layouts(before, after));
}

using Lines = std::vector<std::string>;

TEST(LayoutDiff, OpsGiveTheirChangeSentences) {
  const Layout before = home();
  // Places are named by the old layout for where an item came from and by the new one for where it
  // went. In the last row Maps is sent away from page 1 although that page ends up second. A
  // widget's name also keeps its old size, as in "the weather widget (small) from small to
  // medium". A folder's first page goes by the folder's name alone, and later pages are numbered.
  // An app the first layout lacks has no known name, so its bundle id is shown.
  const struct {
    const char* name;
    const char* ops;
    // The expected order is by group: page changes, then folder changes, then items that moved or
    // left, then reorderings. Moved items follow the new layout, so Photos comes before Calendar
    // in the new Fun folder although the old page had them the other way round.
    Lines lines;
  } cases[] = {
      {.name = "no ops", .ops = "[]", .lines = {}},
      {.name = "swapping the first two pages moves one page, and none of its items",
       .ops = R"([{"op":"move_page","from":1,"to":0}])",
       .lines = {"Moved page 2 to position 1"}},
      {.name = "a page moved two places forward",
       .ops = R"([{"op":"move_page","from":0,"to":2}])",
       .lines = {"Moved page 1 to position 3"}},
      {.name = "an app from a page to the Dock",
       .ops = R"([{"op":"move","item":"com.apple.Maps","to":{"in":"dock"}}])",
       .lines = {"Moved Maps from page 1 to the Dock"}},
      {.name = "two apps swapped within the Dock",
       .ops = R"([{"op":"move","item":"com.apple.mobilesafari","to":{"in":"dock","index":1}}])",
       .lines = {"Reordered the Dock"}},
      {.name = "into the first page of a folder",
       .ops = R"([{"op":"move","item":"com.apple.mobilenotes","to":{"in":"folder","folder":"folder:Work"}}])",
       .lines = {"Moved Notes from page 1 to the \u201cWork\u201d folder"}},
      {.name = "into the second page of a folder",
       .ops = R"([{"op":"move","item":"com.apple.mobilenotes","to":{"in":"folder","folder":"folder:Work","page":1}}])",
       .lines = {"Moved Notes from page 1 to page 2 of the \u201cWork\u201d folder"}},
      {.name = "between the pages of one folder",
       .ops = R"([{"op":"move","item":"com.apple.Keynote","to":{"in":"folder","folder":"folder:Work","page":0}}])",
       .lines = {"Moved Keynote from page 2 of the \u201cWork\u201d folder to the \u201cWork\u201d folder"}},
      {.name = "an app sent to the App Library",
       .ops = R"([{"op":"send_to_library","app":"com.apple.Maps"}])",
       .lines = {"Sent Maps to the App Library (from page 1)"}},
      {.name = "an app sent away from inside a folder",
       .ops = R"([{"op":"send_to_library","app":"com.apple.Keynote"}])",
       .lines = {"Sent Keynote to the App Library (from page 2 of the \u201cWork\u201d folder)"}},
      {.name = "a widget removed",
       .ops = R"([{"op":"remove_widget","widget":"w.weather"}])",
       .lines = {"Removed the weather widget (small) from page 1"}},
      {.name = "an app brought from the App Library",
       .ops = R"([{"op":"bring_from_library","app":"com.apple.Podcasts","to":{"in":"page","page":2}}])",
       .lines = {"Added com.apple.Podcasts from the App Library to page 3"}},
      {.name = "an empty new page gives nothing",
       .ops = R"([{"op":"add_page"}])",
       .lines = {}},
      {.name = "a new page with an item",
       .ops = R"([{"op":"add_page"},{"op":"move","item":"com.apple.Maps","to":{"in":"page","page":5}}])",
       .lines = {"Added page 6", "Moved Maps from page 1 to page 6"}},
      {.name = "a page emptied and removed",
       .ops = R"([{"op":"move","item":"com.apple.mobiletimer","to":{"in":"page","page":1}},
                  {"op":"move","item":"folder:Games","to":{"in":"page","page":1}},
                  {"op":"remove_page","page":2}])",
       .lines = {"Removed page 3", "Moved Clock from page 3 to page 2",
                 "Moved the \u201cGames\u201d folder from page 3 to page 2"}},
      {.name = "a widget resized",
       .ops = R"([{"op":"resize_widget","widget":"w.weather","size":"medium"}])",
       .lines = {"Resized the weather widget (small) from small to medium"}},
      {.name = "a stack resized to a size of the phone's own",
       .ops = R"([{"op":"resize_widget","widget":"s.stack","size":"huge"}])",
       .lines = {"Resized a widget stack (medium) from medium to huge"}},
      {.name = "a folder created from two apps",
       .ops = R"([{"op":"create_folder","name":"Fun","items":["com.apple.mobileslideshow","com.apple.mobilecal"],
                   "at":{"in":"page","page":1,"index":0}}])",
       .lines = {"Created the \u201cFun\u201d folder on page 2", "Moved Photos from page 2 to the \u201cFun\u201d folder",
                 "Moved Calendar from page 2 to the \u201cFun\u201d folder"}},
      {.name = "a folder renamed",
       .ops = R"([{"op":"rename_folder","folder":"folder:Work","name":"Office"}])",
       .lines = {"Renamed the \u201cWork\u201d folder to \u201cOffice\u201d"}},
      {.name = "a folder dissolved",
       .ops = R"([{"op":"dissolve_folder","folder":"folder:Work"}])",
       .lines = {"Dissolved the \u201cWork\u201d folder", "Moved Numbers from the \u201cWork\u201d folder to page 1",
                 "Moved Pages from the \u201cWork\u201d folder to page 1",
                 "Moved Keynote from page 2 of the \u201cWork\u201d folder to page 1"}},
      {.name = "reorderings come by list: the Dock, pages, then folders by id",
       .ops = R"([{"op":"move","item":"com.apple.Pages","to":{"in":"folder","folder":"folder:Work","index":0}},
                  {"op":"move","item":"com.example.solitaire","to":{"in":"folder","folder":"folder:Games","index":0}},
                  {"op":"move","item":"com.apple.mobileslideshow","to":{"in":"page","page":1,"index":0}},
                  {"op":"move","item":"com.apple.mobilesafari","to":{"in":"dock"}}])",
       .lines = {"Reordered the Dock", "Reordered page 2", "Reordered the \u201cGames\u201d folder",
                 "Reordered the \u201cWork\u201d folder"}},
      {.name = "groups sort whatever order they were found in",
       .ops = R"([{"op":"move","item":"com.apple.mobilesafari","to":{"in":"dock"}},
                  {"op":"send_to_library","app":"com.apple.Maps"},
                  {"op":"rename_folder","folder":"folder:Games","name":"Play"},
                  {"op":"move_page","from":1,"to":0}])",
       .lines = {"Moved page 2 to position 1", "Renamed the \u201cGames\u201d folder to \u201cPlay\u201d",
                 "Sent Maps to the App Library (from page 1)", "Reordered the Dock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts again from the same home layout, so no row depends on the ops of an earlier
    // one.
    EXPECT_EQ(sentences(before, after_ops(before, c.ops)), c.lines);
  }
}

TEST(LayoutDiff, HandBuiltLayouts) {
  // These rows build states directly, including ones such as an app listed twice or a widget
  // without a size. Many of them pin down how old pages are paired with new ones before items are
  // compared. When [a, b], [c], [d] becomes [c], [d], [a, b], the old pages land at positions 3, 1
  // and 2. Pages 2 and 3 keep their order, so the single report is that page 1 moved to position
  // 3, and no item is listed.
  const struct {
    const char* name;
    Layout before;
    Layout after;
    // The wording depends on the kind of item and on whether other copies exist. An app found in
    // one layout alone came from or went to the App Library, while a web clip, widget or unknown
    // entry is simply added or removed. When an app is still listed elsewhere, a lost place is
    // "Removed a copy", because the app did not leave for the library. An empty page that appears
    // gets no sentence.
    Lines lines;
  } cases[] = {
      {.name = "a widget whose new size cannot be read",
       .before = layout({}, {{widget("w1", "small")}}),
       .after = layout({}, {{widget("w1", std::nullopt)}}),
       .lines = {"Resized the weather widget (small) from small to no size"}},
      {.name = "a web clip and a widget that were not there",
       .before = layout({}, {{app("com.apple.Maps")}}),
       .after = layout({}, {{app("com.apple.Maps"), web_clip("clip", "News"), widget("w1", "small")}}),
       .lines = {"Added the web clip News to page 1", "Added the weather widget (small) to page 1"}},
      {.name = "an unknown item that went away",
       .before = layout({}, {{app("com.apple.Maps"), unknown_entry("odd")}}),
       .after = layout({}, {{app("com.apple.Maps")}}),
       .lines = {"Removed odd from page 1"}},
      {.name = "a folder that appeared with its contents",
       .before = layout({}, {{app("a")}}),
       .after = layout({}, {{folder("New", {{app("a")}})}}),
       .lines = {"Created the \u201cNew\u201d folder on page 1", "Moved a from page 1 to the \u201cNew\u201d folder"}},
      {.name = "pages that share as much are matched by the nearer position",
       // Old page 1 shares one id with new page 0 and with new page 1; the
       // nearer one wins, so no page moved and two apps did.
       .before = layout({}, {{app("a")}, {app("b"), app("c")}}),
       .after = layout({}, {{app("b")}, {app("a"), app("c")}}),
       .lines = {"Moved b from page 2 to page 1", "Moved a from page 1 to page 2"}},
      {.name = "more shared ids beat the nearer position",
       .before = layout({}, {{app("a"), app("b")}, {app("c")}, {app("d")}}),
       .after = layout({}, {{app("c")}, {app("d")}, {app("a"), app("b")}}),
       .lines = {"Moved page 1 to position 3"}},
      {.name = "pages without shared ids stay matched by position when both hold items",
       .before = layout({}, {{app("a")}, {app("b")}}),
       .after = layout({}, {{app("x")}, {app("b")}}),
       .lines = {"Added x from the App Library to page 1", "Sent a to the App Library (from page 1)"}},
      {.name = "an old page with items and a new empty page at its place are not matched",
       .before = layout({}, {{app("b")}, {app("a")}}),
       .after = layout({}, {{app("b"), app("a")}, {}}),
       .lines = {"Removed page 2", "Moved a from page 2 to page 1"}},
      {.name = "of two swapped pages the later one moved",
       .before = layout({}, {{app("a")}, {app("b")}}),
       .after = layout({}, {{app("b")}, {app("a")}}),
       .lines = {"Moved page 2 to position 1"}},
      {.name = "an empty page between two swapped pages is not reported as moved",
       .before = layout({}, {{app("a")}, {}, {app("b")}}),
       .after = layout({}, {{app("b")}, {}, {app("a")}}),
       .lines = {"Moved page 3 to position 1"}},
      {.name = "an id seen twice: the place it gained is a copy added",
       .before = layout({}, {{app("a")}}),
       .after = layout({app("a")}, {{app("a")}}),
       .lines = {"Added a to the Dock"}},
      {.name = "an app listed twice loses one copy: the other stays where it was",
       .before = layout({}, {{app("a"), app("b")}, {app("a")}}),
       .after = layout({}, {{app("b")}, {app("a")}}),
       .lines = {"Removed a copy of a from page 1"}},
      {.name = "an app listed twice, one copy moved",
       .before = layout({}, {{app("a"), app("b")}, {app("a")}}),
       .after = layout({app("a")}, {{app("b")}, {app("a")}}),
       .lines = {"Moved a from page 1 to the Dock"}},
      {.name = "equal layouts",
       .before = layout({app("a")}, {{folder("F", {{app("b")}}), widget("w1", "small")}, {}}),
       .after = layout({app("a")}, {{folder("F", {{app("b")}}), widget("w1", "small")}, {}}),
       .lines = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sentences(c.before, c.after), c.lines);
  }
}

TEST(LayoutDiff, RecordsCarryIdsContainersAndKinds) {
  const Layout before = home();
  // Taking two items out of page 0 must give exactly two changes. The items left behind keep their
  // relative order, so there is no Reordered record for the page.
  const auto changes = core::diff_layouts(
      before, after_ops(before, R"([{"op":"move","item":"com.apple.Maps","to":{"in":"folder","folder":"folder:Work","page":1}},
                                    {"op":"remove_widget","widget":"w.weather"}])"));
  ASSERT_EQ(changes.size(), 2u);
  // The record keeps page numbers from 0 and carries the folder's id beside its name. The 1 is the
  // folder's second page, which a sentence would call page 2.
  EXPECT_EQ(changes[0], core::ContainerChange(core::Moved{"com.apple.Maps", "Maps", core::PageList{0},
                                                          core::FolderList{"folder:Work", "Work", 1}}));
  EXPECT_EQ(changes[1], core::ContainerChange(core::Removed{"w.weather", "the weather widget (small)",
                                                            core::ItemKind::widget, core::PageList{0}}));
}

TEST(LayoutDiff, JsonForms) {
  // Chosen to cover each form a container takes, a page, a folder page and the Dock, and a widget
  // size that is absent.
  const std::vector<core::ContainerChange> changes = {
      core::Moved{"com.apple.Maps", "Maps", core::PageList{0}, core::FolderList{"folder:Work", "Work", 1}},
      core::Added{"clip", "the web clip News", core::ItemKind::web_clip, core::DockList{}},
      core::WidgetResized{"w1", "the weather widget (small)", core::WidgetSize("small"), std::nullopt},
      core::FolderRenamed{"folder:Work", "Work", "Office"},
      core::PageMoved{1, 0},
      core::Reordered{core::DockList{}},
  };
  // The ordered form keeps keys in the order they were written, with "change" first. An absent
  // size becomes null and is not left out, and the Dock has no page key. The delimiter j is needed
  // because the text "(small)" followed by a quote would end a plain raw string.
  EXPECT_EQ(
      base::compact_json(core::changes_to_ordered_json(changes)),
      R"j([{"change":"moved","id":"com.apple.Maps","name":"Maps","from":{"in":"page","page":0},)j"
      R"j("to":{"in":"folder","folder":"folder:Work","name":"Work","page":1}},)j"
      R"j({"change":"added","id":"clip","name":"the web clip News","kind":"web_clip","to":{"in":"dock"}},)j"
      R"j({"change":"widget_resized","id":"w1","name":"the weather widget (small)","from":"small","to":null},)j"
      R"j({"change":"folder_renamed","id":"folder:Work","from":"Work","to":"Office"},)j"
      R"j({"change":"page_moved","from":1,"to":0},)j"
      R"j({"change":"reordered","container":{"in":"dock"}}])j");
  // The same records as plain nlohmann::json, which sorts the keys of an object by name. That puts
  // "from" before "id" and, inside a folder container, "folder" before "in"; the values do not
  // change.
  EXPECT_EQ(
      base::compact_json(core::changes_to_json(changes)),
      R"j([{"change":"moved","from":{"in":"page","page":0},"id":"com.apple.Maps","name":"Maps",)j"
      R"j("to":{"folder":"folder:Work","in":"folder","name":"Work","page":1}},)j"
      R"j({"change":"added","id":"clip","kind":"web_clip","name":"the web clip News","to":{"in":"dock"}},)j"
      R"j({"change":"widget_resized","from":"small","id":"w1","name":"the weather widget (small)","to":null},)j"
      R"j({"change":"folder_renamed","from":"Work","id":"folder:Work","to":"Office"},)j"
      R"j({"change":"page_moved","from":1,"to":0},)j"
      R"j({"change":"reordered","container":{"in":"dock"}}])j");
}

TEST(LayoutDiff, EveryKindHasItsSentence) {
  // Page 0 of a folder, so sentences name the folder without a page number. The Removed row uses
  // page 2 instead and must say "page 3 of" the folder.
  const core::FolderList work{"folder:Work", "Work", 0};
  // Each row gives one record with its machine tag and its sentence. Numbers grow by one in the
  // wording: PageMoved{0, 3} reads "Moved page 1 to position 4". The tags are the values of
  // "change" in the JSON, so renaming one alters that output too.
  const struct {
    core::ContainerChange change;
    const char* tag;
    const char* sentence;
  } cases[] = {
      {core::Moved{"a", "Maps", core::DockList{}, core::PageList{2}}, "moved", "Moved Maps from the Dock to page 3"},
      {core::AddedFromLibrary{"a", "Maps", work}, "added_from_library",
       "Added Maps from the App Library to the \u201cWork\u201d folder"},
      {core::SentToLibrary{"a", "Maps", core::DockList{}}, "sent_to_library",
       "Sent Maps to the App Library (from the Dock)"},
      {core::Added{"c", "the web clip News", core::ItemKind::web_clip, core::PageList{0}}, "added",
       "Added the web clip News to page 1"},
      {core::Removed{"w", "a widget stack", core::ItemKind::stack, core::FolderList{"folder:Work", "Work", 2}},
       "removed", "Removed a widget stack from page 3 of the \u201cWork\u201d folder"},
      {core::FolderCreated{"folder:Work", "Work", core::DockList{}}, "folder_created",
       "Created the \u201cWork\u201d folder on the Dock"},
      {core::FolderRenamed{"folder:Work", "Work", "Office"}, "folder_renamed",
       "Renamed the \u201cWork\u201d folder to \u201cOffice\u201d"},
      {core::FolderDissolved{"folder:Work", "Work"}, "folder_dissolved", "Dissolved the \u201cWork\u201d folder"},
      {core::WidgetResized{"w", "a widget stack", std::nullopt, core::WidgetSize("large")}, "widget_resized",
       "Resized a widget stack from no size to large"},
      {core::Reordered{work}, "reordered", "Reordered the \u201cWork\u201d folder"},
      {core::PageAdded{0}, "page_added", "Added page 1"},
      {core::PageRemoved{4}, "page_removed", "Removed page 5"},
      {core::PageMoved{0, 3}, "page_moved", "Moved page 1 to position 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(core::change_name(c.change), c.tag);
    // Describes one change by itself, without a diff, so a failure here points at the wording and
    // not at the comparison of layouts.
    EXPECT_EQ(core::describe_change(c.change), c.sentence);
  }
}

// The person reads the sentences: a name in them is cleaned, so it cannot
// split a line, reorder it or pass for another; the records stay exact.
TEST(LayoutDiff, SentencesShowHostileNamesCleaned) {
  for (const test_support::HostileName& c : test_support::hostile_names()) {
    SCOPED_TRACE(c.what);
    // The hostile name stands in each role a sentence can quote here: a folder's new name, an
    // item's name, and the name of the folder an item moved into. The harmless "Work" and the ids
    // stay as they are.
    const std::vector<core::ContainerChange> changes = {
        core::FolderRenamed{"folder:Work", "Work", c.name},
        core::Moved{"com.example.a", c.name, core::PageList{0}, core::FolderList{"folder:x", c.name, 1}},
    };
    // c.shown is the cleaned form expected for c.name. Comparing the whole list also proves that
    // two changes still give two lines, whatever the name contains.
    EXPECT_EQ(core::describe_diff(changes),
              (Lines{fmt::format("Renamed the \u201cWork\u201d folder to \u201c{}\u201d", c.shown),
                     fmt::format("Moved {} from page 1 to page 2 of the \u201c{}\u201d folder", c.shown, c.shown)}));
    // The JSON is for programs, so it must hold c.name unchanged; cleaning belongs to the
    // describing step and must not alter the records.
    const nlohmann::json records = core::changes_to_json(changes);
    EXPECT_EQ(records[0]["to"], c.name);
    EXPECT_EQ(records[1]["name"], c.name);
    EXPECT_EQ(records[1]["to"]["name"], c.name);
  }
}

}  // namespace
