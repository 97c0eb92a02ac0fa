/*
 * Checks how a saved layout is fitted to what the phone holds now, along with the helpers around
 * that step. reconcile_with_backup follows the saved order, leaves out what a write cannot bring
 * back, adds what a write cannot remove, and returns a note for each such change. Shape keys let
 * it recognise widgets whose ids have changed, and insert_item_where_it_fits finds room for kept
 * items. The later tests cover copying the phone's data into a planned layout, finding apps that
 * are not installed, cutting dates to whole seconds and collecting the app ids inside a folder.
 */
#include "core/reconcile.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/payload.h"
#include "plist/codec.h"
#include "tests/core/layout_builder.h"
#include "tests/support/temp_folder.h"

namespace {

using core::Layout;
using plist::Array;
using plist::Dictionary;
using plist::Value;
using namespace core_test;

// Each list as its ids, pages one per line, so a failing case shows where
// items went: "dock: a b | page 1: c | page 2: ...".
std::string shape(const Layout& layout) {
  // Puts a space before each id rather than between ids, so an empty list adds nothing and an
  // empty Dock reads "dock: | page 1: ...".
  const auto list = [](const core::ItemList& items) {
    std::string out;
    for (const core::Item& item : items) {
      out += ' ' + item.id;
      // Shows one level of folders; a folder inside a folder would appear by its id alone. A
      // folder with one empty page prints as "folder:Empty [ ]", and " /" separates its pages when
      // there are several.
      if (item.kind == core::ItemKind::folder) {
        out += " [";
        for (std::size_t p = 0; p < item.pages.size(); ++p) {
          if (p) out += " /";
          for (const core::Item& inner : item.pages[p]) out += ' ' + inner.id;
        }
        out += " ]";
      }
    }
    return out;
  };
  std::string out = "dock:" + list(layout.dock);
  // Pages count from 1 here, as in the notes, although the layout and the insert test below count
  // from 0.
  for (std::size_t p = 0; p < layout.pages.size(); ++p) out += " | page " + std::to_string(p + 1) + ":" + list(layout.pages[p]);
  return out;
}

// apps(3, "a") gives a0, a1 and a2. Two calls within one layout need different prefixes, or their
// ids would collide.
Entries apps(int count, std::string_view prefix) {
  Entries out;
  for (int i = 0; i < count; ++i) out.push_back(app(std::string(prefix) + std::to_string(i)));
  return out;
}

// Carries Safari's bundle identifier but an id of its own. Since Safari itself is installed in the
// cases below, the bundle identifier cannot tell whether such a web app still exists.
Value safari_web_app(std::string_view id, std::string_view name) {
  return Dictionary{{"bundleIdentifier", "com.apple.mobilesafari"}, {"displayIdentifier", id}, {"displayName", name}};
}

// Each case gives a saved layout, the phone's layout and the installed apps, and expects both the
// merged layout and the exact notes. An app may return if it is on the phone or merely installed.
// Web clips, web apps, widgets, stacks and unknown items have to be on the phone already. Ordinary
// apps and folders that are new on the phone are dropped without a note.
TEST(Reconcile, FitsASavedLayoutToThePhone) {
  const std::vector<std::string_view> everything = {"com.apple.Maps", "com.apple.Notes", "com.apple.Music",
                                                    "com.apple.mobilesafari", "com.example.kept"};
  const struct {
    const char* name;
    // Decides the order and the pages of the result. A saved folder is kept if it was saved empty,
    // or if at least one of its apps remains; when all its apps are gone, it goes as well, with a
    // note after theirs.
    Layout saved;
    // Supplies the items that must not get lost. In the renumbering case old1 and old2 take new1
    // and new2, which leaves nothing for old3. The saved clock widget is medium and the phone's is
    // small, so those two do not match: one is noted as left out and the other as kept.
    Layout phone;
    // Matters for saved apps that stand nowhere on the phone's pages. With the full list,
    // com.example.kept returns without a note, while com.example.gone is left out.
    std::vector<std::string_view> installed = {};
    // In the form that shape prints. Items kept from a phone folder stand directly on the page:
    // the clip inside "New" appears as "clip", with no folder around it.
    std::string layout;
    // Compared in order. Where a case has both sorts, the notes about saved items, matched or left
    // out, come before those about items kept from the phone.
    std::vector<std::string> notes;
  } cases[] = {
      {.name = "a saved app still on the phone, and one only in the App Library, come back without notes",
       .saved = layout({app("com.apple.Maps")}, {{app("com.example.kept")}}),
       .phone = layout({app("com.apple.Maps")}, {}),
       .installed = everything,
       .layout = "dock: com.apple.Maps | page 1: com.example.kept",
       .notes = {}},
      {.name = "a saved app that is no longer installed",
       .saved = layout({app("com.apple.Maps"), app("com.example.gone", "Gone")}, {}),
       .phone = layout({app("com.apple.Maps")}, {}),
       .installed = everything,
       .layout = "dock: com.apple.Maps",
       .notes = {"Left out Gone (app): it is no longer on the phone, and a write cannot bring it back."}},
      {.name = "a saved Safari web app the phone no longer has",
       .saved = layout({}, {{safari_web_app("webapp.ledger", "Ledger"), app("com.apple.Maps")}}),
       .phone = layout({app("com.apple.Maps")}, {}),
       .installed = everything,
       .layout = "dock: | page 1: com.apple.Maps",
       .notes = {"Left out Ledger (app): it is no longer on the phone, and a write cannot bring it back."}},
      {.name = "a saved web clip and unknown item the phone no longer has",
       .saved = layout({}, {{web_clip("clip", "News"), unknown_entry("odd"), app("com.apple.Maps")}}),
       .phone = layout({app("com.apple.Maps")}, {}),
       .installed = everything,
       .layout = "dock: | page 1: com.apple.Maps",
       .notes = {"Left out the web clip News (web clip): it is no longer on the phone, and a write cannot bring it "
                 "back.",
                 "Left out odd (unknown item): it is no longer on the phone, and a write cannot bring it back."}},
      {.name = "a web clip new on the phone is kept on its own page",
       .saved = layout({}, {{app("com.apple.Maps")}, {app("com.apple.Notes")}}),
       .phone = layout({}, {{app("com.apple.Maps")}, {app("com.apple.Notes"), web_clip("clip", "News")}}),
       .installed = everything,
       .layout = "dock: | page 1: com.apple.Maps | page 2: com.apple.Notes clip",
       .notes = {"Kept the web clip News on page 2: it is on the phone but not in the backup, and a write cannot "
                 "remove it."}},
      {.name = "what no write can remove is kept; new apps and folders of the phone are not",
       .saved = layout({}, {{app("com.apple.Maps")}}),
       .phone = layout({app("com.apple.Music")},
                       {{app("com.apple.Maps"), folder("New", {{web_clip("clip", "News")}}),
                         safari_web_app("webapp.ledger", "Ledger"), widget("w1", "small"), stack("s1", "medium"),
                         unknown_entry("odd")}}),
       .installed = everything,
       .layout = "dock: | page 1: com.apple.Maps clip webapp.ledger w1 s1 odd",
       .notes = {"Kept the web clip News on page 1: it is on the phone but not in the backup, and a write cannot "
                 "remove it.",
                 "Kept Ledger on page 1: it is on the phone but not in the backup, and a write cannot remove it.",
                 "Kept the weather widget (small) on page 1: it is on the phone but not in the backup, and a write "
                 "cannot remove it.",
                 "Kept a widget stack (medium) on page 1: it is on the phone but not in the backup, and a write "
                 "cannot remove it.",
                 "Kept odd on page 1: it is on the phone but not in the backup, and a write cannot remove it."}},
      {.name = "a kept widget that fits nowhere gets a new last page",
       .saved = layout({}, {[] {
                              // A called lambda, because the page consists of generated apps
                              // followed by a widget. Twenty apps and a small widget of 2 by 2
                              // cells fill the 24 cells of the page.
                              Entries p = apps(20, "a");
                              p.push_back(widget("w1", "small"));
                              return p;
                            }()}),
       .phone = layout({}, {[] {
                              // The same full page plus a medium widget that the saved layout
                              // lacks. It has no room on page 1, and there is no other page, so a
                              // new one is expected.
                              Entries p = apps(20, "a");
                              p.push_back(widget("w1", "small"));
                              p.push_back(widget("w2", "medium"));
                              return p;
                            }()}),
       .installed = {},
       .layout = "dock: | page 1: a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 a15 a16 a17 a18 a19 w1 | page 2: w2",
       .notes = {"Kept the weather widget (medium) on page 2: it is on the phone but not in the backup, and a "
                 "write cannot remove it."}},
      {.name = "a kept widget that cannot be measured always gets a page of its own",
       .saved = layout({}, {{app("com.apple.Maps")}}),
       .phone = layout({}, {{app("com.apple.Maps"), widget("w1", "extraLarge")}}),
       .installed = everything,
       .layout = "dock: | page 1: com.apple.Maps | page 2: w1",
       .notes = {"Kept the weather widget (extraLarge) on page 2: it is on the phone but not in the backup, and a "
                 "write cannot remove it."}},
      {.name = "renumbered widgets match by shape, each phone widget once",
       .saved = layout({}, {{widget("old1", "small"), widget("old2", "small"), widget("old3", "small"),
                             widget("old4", "medium", "com.example.clock")}}),
       .phone = layout({}, {{widget("new1", "small"), widget("new2", "small"), widget("new4", "small", "com.example.clock")}}),
       .installed = {},
       .layout = "dock: | page 1: new1 new2 new4",
       .notes = {"Matched the weather widget (small) by its kind and size, because its id on the phone has changed.",
                 "Matched the weather widget (small) by its kind and size, because its id on the phone has changed.",
                 "Left out the weather widget (small) (widget): it is no longer on the phone, and a write cannot "
                 "bring it back.",
                 "Left out the clock widget (medium) (widget): it is no longer on the phone, and a write cannot "
                 "bring it back.",
                 "Kept the clock widget (small) on page 1: it is on the phone but not in the backup, and a write "
                 "cannot remove it."}},
      {.name = "a renumbered stack matches by its elements",
       .saved = layout({}, {{stack("s.old", "medium", {"com.apple.mobilecal", "com.apple.reminders"})}}),
       .phone = layout({}, {{stack("s.other", "medium", {"com.apple.reminders"}),
                             stack("s.new", "medium", {"com.apple.mobilecal", "com.apple.reminders"})}}),
       .installed = {},
       .layout = "dock: | page 1: s.new s.other",
       .notes = {"Matched a widget stack (medium) by its kind and size, because its id on the phone has changed.",
                 "Kept a widget stack (medium) on page 1: it is on the phone but not in the backup, and a write "
                 "cannot remove it."}},
      {.name = "a folder whose apps are all gone is dropped after their notes; an empty one stays",
       .saved = layout({}, {{folder("Work", {{app("com.example.x", "X")}, {app("com.example.y", "Y")}}),
                             folder("Empty", {{}}), folder("Half", {{app("com.example.z", "Z"), app("com.apple.Notes")}})}}),
       .phone = layout({}, {{app("com.apple.Notes")}}),
       .installed = everything,
       .layout = "dock: | page 1: folder:Empty [ ] folder:Half [ com.apple.Notes ]",
       .notes = {"Left out X (app): it is no longer on the phone, and a write cannot bring it back.",
                 "Left out Y (app): it is no longer on the phone, and a write cannot bring it back.",
                 "Left out the \u201cWork\u201d folder: nothing in it can be put back.",
                 "Left out Z (app): it is no longer on the phone, and a write cannot bring it back."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto apps_installed = installed(c.installed);
    // The last argument is the phrase the notes use for the saved layout, here as in "not in the
    // backup".
    const core::Reconciled r =
        core::reconcile_with_backup(c.saved, c.phone, iphone_grid(), apps_installed, "the backup");
    if (!c.layout.empty()) {
      EXPECT_EQ(shape(r.layout), c.layout);
    }
    EXPECT_EQ(r.notes, c.notes);
  }
}

// Looks at the choice of page when the phone's own page cannot take the item: a page that already
// has items and still has room is preferred to an empty one.
TEST(Reconcile, PreferredPageFullGoesToTheLastPageWithRoom) {
  // Page 1 (where the clip stands on the phone) is full, page 2 has room,
  // page 3 is full and page 4 empty: the clip goes to page 2.
  const Layout saved = layout({}, {apps(24, "a"), {app("b0")}, apps(24, "c"), {}});
  // Swaps a23 for the clip, so the phone's page 1 still has 24 items. The saved page 1 has a23 in
  // that place and is full, which forces the clip elsewhere.
  Layout phone = saved;
  phone.pages[0].pop_back();
  Layout with_clip = layout({}, {{web_clip("clip", "News")}});
  phone.pages[0].push_back(with_clip.pages[0][0]);
  std::vector<core::InstalledApp> apps;
  // Lists every saved item as installed. Without this a23, now absent from the phone's pages,
  // would be left out, and page 1 would have room for the clip.
  for (const core::PlacedItem& placed : core::items_with_places(saved))
    apps.push_back(core::InstalledApp{.bundle_id = placed.item->id});
  const auto r = core::reconcile_with_backup(saved, phone, iphone_grid(), apps, "the layout from before the write");
  // Still four pages: no page was added, and the empty last one was not removed.
  ASSERT_EQ(r.layout.pages.size(), 4u);
  EXPECT_EQ(r.layout.pages[1].size(), 2u);
  EXPECT_EQ(r.layout.pages[1].back().id, "clip");
  // The caller's phrase replaces "the backup", so the same notes serve for undoing a write.
  EXPECT_EQ(r.notes.back(),
            "Kept the web clip News on page 2: it is on the phone but not in the layout from before the write, and a "
            "write cannot remove it.");
}

// The merged layout takes places from the saved side but the items' data from the phone. The one
// saved value carried over is the selected element of a widget, and only if the phone's copy has
// none.
TEST(Reconcile, TakesThePhonesCopiesAndKeepsAChosenElement) {
  Layout saved = layout({app("com.apple.Maps")}, {{widget("w1", "small")}});
  core::set_raw_string(saved.pages[0][0], "userSelectedElementIdentifier", "E7");
  // The two different values of iconModDate tell which side's copy ended up in the result.
  core::set_raw_string(saved.dock[0], "iconModDate", "saved");
  Layout phone = layout({app("com.apple.Maps")}, {{widget("w1", "small")}});
  core::set_raw_string(phone.dock[0], "iconModDate", "phone");
  core::set_raw_string(phone.pages[0][0], "iconModDate", "phone");

  const auto r = core::reconcile_with_backup(saved, phone, iphone_grid(), installed({"com.apple.Maps"}), "the backup");
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(core::raw_text(r.layout.dock[0], "iconModDate"), "phone");
  const core::Item& w = r.layout.pages[0][0];
  EXPECT_EQ(core::raw_text(w, "iconModDate"), "phone");
  // The phone's copy had no selection at this point, so "E7" can only have come from the saved
  // widget.
  EXPECT_EQ(core::selected_element_id(w), "E7");

  // A choice the phone made itself wins over the saved one.
  core::set_raw_string(phone.pages[0][0], "userSelectedElementIdentifier", "E9");
  // No apps are listed as installed this time. That does not matter to the widget, which is found
  // in the phone's layout and is the one item checked here.
  const auto again = core::reconcile_with_backup(saved, phone, iphone_grid(), {}, "the backup");
  EXPECT_EQ(core::selected_element_id(again.layout.pages[0][0]), "E9");
}

// The saved entry is a bare string without a name, and the phone's layout is empty, so the name
// can only come from the installed apps.
TEST(Reconcile, AppliesInstalledNames) {
  const Layout saved = layout({Value("com.example.kept")}, {});
  std::vector<core::InstalledApp> apps = installed({"com.example.kept"});
  apps[0].name = "Kept";
  const auto r = core::reconcile_with_backup(saved, layout({}, {}), iphone_grid(), apps, "the backup");
  ASSERT_EQ(r.layout.dock.size(), 1u);
  EXPECT_EQ(r.layout.dock[0].name, "Kept");
}

// The key is made of kind, size and elements, separated by slashes. Commas separate the elements,
// and each has four fields divided by bars, left empty where a value is missing. An item's id
// takes no part, which is what lets a renumbered widget be recognised.
TEST(ShapeKey, Forms) {
  const Layout l = layout(
      {}, {{widget("w1", "small"), widget("w2", std::nullopt),
            stack("s1", "large", {"com.a", "com.b"}), app("com.apple.Maps"),
            Dictionary{{"iconType", "custom"}, {"elementType", "stack"}, {"gridSize", "small"},
                       {"elements", Array{Value("not a widget"), Dictionary{{"bundleIdentifier", "x"}}}}}}});
  EXPECT_EQ(core::shape_key(l.pages[0][0]),
            "widget/small/com.example.weather||com.example.weather.main|widget");
  // With no size the second part is empty, so this key differs from that of an equal widget with a
  // known size.
  EXPECT_EQ(core::shape_key(l.pages[0][1]), "widget//com.example.weather||com.example.weather.main|widget");
  EXPECT_EQ(core::shape_key(l.pages[0][2]), "stack/large/com.a||com.a.main|,com.b||com.b.main|");
  EXPECT_EQ(core::shape_key(l.pages[0][3]), std::nullopt);
  // The text among the elements adds nothing, not even a comma. The other element has a value for
  // the second field alone, which gives "|x||".
  EXPECT_EQ(core::shape_key(l.pages[0][4]), "stack/small/|x||");
  core::Item bare = l.pages[0][0];
  // Still of kind widget, but with text in place of a dictionary there is nothing to read a size
  // or elements from, so there is no key.
  bare.raw = Value("com.example.weather");
  EXPECT_EQ(core::shape_key(bare), std::nullopt);
}

// The order of choice is the page the item has on the phone, if it exists and has room, then the
// last page with items and enough room, then a new page at the end.
TEST(InsertWhereItFits, Cases) {
  const auto with_clip = layout({}, {{web_clip("clip", "News")}});
  const core::Item clip = with_clip.pages[0][0];
  const auto with_big = layout({}, {{widget("big", "large")}});
  const core::Item big = with_big.pages[0][0];
  const struct {
    const char* name;
    Layout layout;
    core::Item item;
    // Counts from 0 and may lie beyond the last page, as the case with 7 shows. Without a value
    // the search begins with the other pages.
    std::optional<std::size_t> phone_page;
    std::size_t page;
    // The number of pages afterwards. It grows by one only in the cases that need a new page: 8
    // apps and a large widget of 16 cells fill 24 exactly and stay on page 0, while 9 apps make 25
    // and push the widget to page 1.
    std::size_t page_count;
  } cases[] = {
      {"the preferred page has room", layout({}, {apps(3, "a"), apps(3, "b")}), clip, 0, 0, 2},
      {"the preferred page is full", layout({}, {apps(24, "a"), apps(3, "b"), {}}), clip, 0, 1, 3},
      {"the last page with items that has room, not the first",
       layout({}, {apps(24, "a"), apps(3, "b"), apps(3, "c"), {}}), clip, 0, 2, 4},
      {"the preferred page does not exist", layout({}, {apps(3, "a"), apps(3, "b")}), clip, 7, 1, 2},
      {"not on a page on the phone", layout({}, {apps(3, "a"), apps(3, "b")}), clip, std::nullopt, 1, 2},
      {"an empty preferred page takes it", layout({}, {apps(3, "a"), {}}), clip, 1, 1, 2},
      {"an exact fit", layout({}, {apps(8, "a")}), big, std::nullopt, 0, 1},
      {"one cell short", layout({}, {apps(9, "a")}), big, std::nullopt, 1, 2},
      {"a page that cannot be measured has no room",
       layout({}, {{widget("x", "extraLarge")}}), clip, 0, 1, 2},
      {"no pages at all", layout({}, {}), clip, std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the insertion changes the layout and the cases are const.
    Layout l = c.layout;
    // The grid is 4 by 6, so 24 apps fill a page.
    EXPECT_EQ(core::insert_item_where_it_fits(l, c.item, c.phone_page, 4, 6), c.page);
    EXPECT_EQ(l.pages.size(), c.page_count);
    // Guards the indexing on the next line, where the item has to be the last on its page.
    ASSERT_LT(c.page, l.pages.size());
    EXPECT_EQ(l.pages[c.page].back().id, c.item.id);
  }
}

// A planned layout takes over the phone's copy of an item with the same id and kind, but a size
// set in the plan survives, since the plan may have resized the widget.
TEST(SyncGridSizes, TakesPhoneCopiesAndKeepsPlannedSizes) {
  Layout phone = layout({}, {{widget("w1", "small"), widget("w2", "medium"), app("com.apple.Maps"),
                              stack("s1", "medium"), app("com.apple.Notes")}});
  // Marks every phone item, so a planned item that has the mark afterwards was replaced by the
  // phone's copy.
  for (core::Item& item : phone.pages[0]) core::set_raw_string(item, "uniqueIdentifier", "phone");
  const core::ItemsById reference = core::non_folder_items_by_id(phone);

  Layout planned = layout({widget("w1", "large")},
                          {{folder("F", {{app("com.apple.Maps")}}), widget("w2", "medium"), app("com.example.new")},
                           {stack("s1", std::nullopt)}});
  // Same id, other kind: stays as planned.
  planned.pages[0].push_back(layout({}, {{widget("com.apple.Notes", "small")}}).pages[0][0]);
  // Works on one list at a time, so the Dock and each page need their own call. Folders inside a
  // list are handled by the call itself, as the check on Maps below shows.
  core::sync_grid_sizes(reference, planned.dock);
  for (core::ItemList& page : planned.pages) core::sync_grid_sizes(reference, page);

  const core::Item& w1 = planned.dock[0];
  EXPECT_EQ(core::raw_text(w1, "uniqueIdentifier"), "phone");
  // The phone has this widget as small; the planned large is put back on the phone's copy.
  EXPECT_EQ(core::raw_text(w1, "gridSize"), "large");
  const core::Item& maps = planned.pages[0][0].pages[0][0];
  EXPECT_EQ(core::raw_text(maps, "uniqueIdentifier"), "phone");
  EXPECT_EQ(core::raw_text(planned.pages[0][1], "uniqueIdentifier"), "phone");
  EXPECT_EQ(core::raw_text(planned.pages[0][1], "gridSize"), "medium");
  // This app is not on the phone, so there is nothing to copy and the planned item remains.
  EXPECT_EQ(core::raw_text(planned.pages[0][2], "uniqueIdentifier"), std::nullopt);
  EXPECT_EQ(core::raw_text(planned.pages[0][3], "uniqueIdentifier"), std::nullopt);
  EXPECT_EQ(planned.pages[0][3].kind, core::ItemKind::widget);
  // A planned stack without a size takes the phone's copy as it is.
  EXPECT_EQ(core::raw_text(planned.pages[1][0], "gridSize"), "medium");
  EXPECT_EQ(core::raw_text(planned.pages[1][0], "uniqueIdentifier"), "phone");
}

// Reports the bundle identifiers of apps that are in the layout but not among the installed ones.
TEST(UnlistedItems, Cases) {
  const auto apps = installed({"com.apple.Maps", "com.apple.Notes"});
  EXPECT_TRUE(core::unlisted_items(layout({app("com.apple.Maps")}, {{app("com.apple.Notes")}}), apps).empty());
  // com.example.z stands both in the Dock and in the folder but is expected once. The web app and
  // the widget are not reported, although Safari is missing from the installed list. The last
  // entry has the id "other" and is reported by its bundle identifier.
  const Layout missing = layout({app("com.example.z"), app("com.example.b")},
                                {{folder("F", {{app("com.example.z"), app("com.apple.Maps")}}),
                                  safari_web_app("webapp.ledger", "Ledger"), widget("w1", "small"),
                                  Dictionary{{"bundleIdentifier", "com.example.a"}, {"displayIdentifier", "other"}}}});
  // Sorted by name, not in the order of the layout.
  EXPECT_EQ(core::unlisted_items(missing, apps),
            (std::vector<std::string>{"com.example.a", "com.example.b", "com.example.z"}));
}

// Uses a binary property list because that format stores dates as doubles and can hold fractions
// of a second. Dates have to be cut inside folders as well as directly on a page.
TEST(Dates, TruncatesEveryDateTowardThePast) {
  const std::string bytes = test_support::read_file(test_support::fixture("core/reconcile/subsecond_dates.bplist"));
  // Fails with a clear cause if the fixture is missing or is not a binary property list, before
  // the parser is involved.
  ASSERT_TRUE(bytes.starts_with("bplist00"));
  auto parsed = plist::parse_plist(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(parsed) << parsed.error().message;
  Value state = *parsed;
  // Follows the list indexes in path, then, if in_folder is set, goes on to the first icon on that
  // folder's first page. The path has to end at a dictionary with an iconModDate, as nothing is
  // checked on the way.
  const auto date_at = [](const Value& v, std::initializer_list<std::size_t> path, bool in_folder) {
    const Value* at = &v;
    for (std::size_t i : path) at = &(*at->as_array())[i];
    if (in_folder) at = &(*at->as_dict()->find_array("iconLists"))[0].as_array()->at(0);
    return at->as_dict()->find("iconModDate")->as_date()->seconds;
  };
  // 2025-03-01T08:05:09.75Z, 2000-12-31T23:59:59.5Z (before 2001: negative),
  // 2024-01-02T03:04:05Z.
  ASSERT_EQ(date_at(state, {0, 0}, false), 762509109.75);
  // Seconds count from the start of 2001 in UTC, so half a second before that is -0.5. The
  // fractions .75 and .5 are exact in binary, which makes comparing doubles for equality sound
  // here.
  ASSERT_EQ(date_at(state, {1, 0}, true), -0.5);
  ASSERT_EQ(date_at(state, {1, 1}, false), 725857445.0);
  EXPECT_TRUE(core::has_subsecond_dates(state));

  // Kept to show that changing state does not reach a copy made earlier.
  const Value before = state;
  core::truncate_dates(state);
  EXPECT_FALSE(core::has_subsecond_dates(state));
  EXPECT_EQ(date_at(state, {0, 0}, false), 762509109.0);
  // Rounding goes down and not toward zero: -0.5 becomes -1, the second in which the moment lies.
  // Cutting toward zero would move the date forward to 2001.
  EXPECT_EQ(date_at(state, {1, 0}, true), -1.0);
  EXPECT_EQ(date_at(state, {1, 1}, false), 725857445.0);
  // Copies sharing the containers are not touched.
  EXPECT_EQ(date_at(before, {0, 0}, false), 762509109.75);
  EXPECT_TRUE(core::has_subsecond_dates(before));
}

TEST(Dates, OddValues) {
  const struct {
    double seconds;
    double truncated;
    bool subsecond;
  } cases[] = {
      {-1.0, -1.0, false},      {-1e-9, -1.0, true}, {0.999, 0.0, true},     {1e300, 1e300, false},
      {-1e18 - 0.5, -1e18 - 0.5, false},  // beyond a double's fractions
      {4.5e15 + 0.5, 4.5e15, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    // The date sits in a list inside a dictionary, so both functions have to descend through both
    // kinds of container.
    Value v = Dictionary{{"d", Array{plist::Date{c.seconds}}}};
    EXPECT_EQ(core::has_subsecond_dates(v), c.subsecond);
    core::truncate_dates(v);
    EXPECT_EQ(v.as_dict()->find("d")->as_array()->at(0).as_date()->seconds, c.truncated);
  }
  // Here the date is the root value itself. NaN is unequal to everything, even its own rounded
  // value, so a plain comparison with that value would wrongly report a fraction.
  Value nan = plist::Date{std::nan("")};
  EXPECT_FALSE(core::has_subsecond_dates(nan));
  core::truncate_dates(nan);
  // Tested with isnan because an equality check fails for NaN even when the value is unchanged.
  EXPECT_TRUE(std::isnan(nan.as_date()->seconds));
}

// The walk goes by iconLists: the inner folder has no listType and is still followed. Texts count
// as ids, dictionaries give both their bundle and display identifiers, and a page that is not a
// list or an entry that is a number is passed over.
TEST(FolderAppIds, CollectsTextsAndIdentifiersAllTheWayDown) {
  const Value entry = Dictionary{
      {"listType", "folder"},
      {"iconLists",
       Array{Array{Value("com.apple.camera"), Dictionary{{"bundleIdentifier", "com.apple.Maps"},
                                                         {"displayIdentifier", "com.apple.Maps.view"}}},
             Value("not a list"),
             Array{Dictionary{{"displayName", "Inner"},
                              {"iconLists", Array{Value(Array{Dictionary{{"displayIdentifier", "com.example.deep"}}})}}},
                   Value(5)}}}};
  // Starts with an entry to show that ids are added to the set, not put in place of what it held.
  std::set<std::string> ids{"already"};
  core::collect_folder_app_ids(entry, ids);
  EXPECT_EQ(ids, (std::set<std::string>{"already", "com.apple.Maps", "com.apple.Maps.view", "com.apple.camera",
                                        "com.example.deep"}));
  std::set<std::string> none;
  // A bare app is no folder. Its text counts inside a folder's page but not as the entry itself,
  // so nothing is collected.
  core::collect_folder_app_ids(Value("com.apple.camera"), none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
