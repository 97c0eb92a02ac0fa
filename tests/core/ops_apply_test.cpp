/*
 * Checks core::apply_ops by running JSON op lists on one fixed layout and comparing the result as
 * a single line of text. The path of a case is outcome, which parses the ops, applies them and
 * renders either the new layout or the error; run does this for a table of cases and also checks
 * that the input layout stays unchanged. Rendering shows ids and order only, so tests about names,
 * sizes or raw values apply the ops themselves and look into the result. The nesting test builds
 * its ops directly, without JSON.
 */
#include "core/ops.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "core/payload.h"
#include "tests/core/icon_state_fixture.h"
#include "tests/support/matchers.h"

namespace {

using core::Layout;
using core_test::arr;
using plist::Array;
using plist::Dictionary;
using plist::Value;
using test_support::HasValue;

// The fixture:
//   Dock:   A B C
//   page 0: D, folder Work with pages (x y) and (z), web clip, Safari web
//           app, K (id K, bundle id com.k)
//   page 1: E F G
//   page 2: empty
//   page 3: widget W (small), stack S, folder Empty with one empty page,
//           unknown U
//   page 4: H I J
Layout fixture() {
  using core_test::app_entry;
  // Two pages of different length, so that joining them, adding a page and positions on each page
  // can be told apart.
  Dictionary work{{"displayName", "Work"},
                  {"listType", "folder"},
                  {"iconLists", arr(arr(app_entry("x"), app_entry("y")), arr(app_entry("z")))}};
  // No iconType is given: the webClipURL is enough for the parser to make this a web clip.
  Dictionary clip{{"displayIdentifier", "clip"}, {"webClipURL", "https://example.com/"}};
  // Safari's bundle id with another displayIdentifier makes a Safari web app, which the App
  // Library cases must tell from Safari.
  Dictionary web_app{{"bundleIdentifier", "com.apple.mobilesafari"}, {"displayIdentifier", "webapp"}};
  // The id comes from displayIdentifier, so ops name this app K while its bundle id is com.k. This
  // is the one app here that shows whether a check looks at bundle ids as well as ids.
  Dictionary k{{"bundleIdentifier", "com.k"}, {"displayIdentifier", "K"}};
  Dictionary widget{{"elementType", "widget"}, {"displayIdentifier", "W"}, {"gridSize", "small"}};
  Dictionary stack{{"iconType", "custom"}, {"elements", arr()}, {"displayIdentifier", "S"}};
  // The inner arr() is one empty page, rendered as {-}; a plain arr() would give a folder with no
  // pages.
  Dictionary empty{{"displayName", "Empty"}, {"listType", "folder"}, {"iconLists", arr(arr())}};
  Dictionary unknown{{"iconType", "shortcut"}, {"displayIdentifier", "U"}};
  // The first array is the Dock, so page 0 is the second one. The bare "C" keeps an old-form app
  // in the fixture.
  auto layout = core::parse_icon_state(arr(
      arr(app_entry("A"), app_entry("B"), Value("C")),
      arr(app_entry("D"), work, clip, web_app, k),
      arr(app_entry("E"), app_entry("F"), app_entry("G")),
      arr(),
      arr(widget, stack, empty, unknown),
      arr(app_entry("H"), app_entry("I"), app_entry("J"))));
  EXPECT_THAT(layout, HasValue());
  return *layout;
}

// Declared ahead because the two functions call each other: a folder renders its pages as lists,
// and a list renders its items, which may be folders again.
std::string render_list(const core::ItemList& items);

std::string render_item(const core::Item& item) {
  // Only the id is shown, so a renamed folder or a resized widget renders exactly as before.
  if (item.kind != core::ItemKind::folder) return item.id;
  std::vector<std::string> pages;
  for (const auto& page : item.pages) pages.push_back(render_list(page));
  // Doubled braces print one literal brace. Work, with pages (x y) and (z), becomes folder:Work{x
  // y/z}.
  return fmt::format("{}{{{}}}", item.id, fmt::join(pages, "/"));
}

std::string render_list(const core::ItemList& items) {
  // The dash keeps an empty Dock, page or folder page visible; without it the expected texts could
  // hardly tell an empty page from a missing one.
  if (items.empty()) return "-";
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(render_item(item));
  return fmt::format("{}", fmt::join(out, " "));
}

// The Dock, then each page, as ids; folders with their pages in braces.
std::string render(const Layout& layout) {
  // The Dock is always the first field, even when empty, so the field after the first bar is page
  // 0.
  std::vector<std::string> out{render_list(layout.dock)};
  for (const auto& page : layout.pages) out.push_back(render_list(page));
  return fmt::format("{}", fmt::join(out, " | "));
}

// The layout after the ops, or the error's text.
std::string outcome(const Layout& layout, std::string_view ops_text) {
  auto ops = core::parse_ops_from_slice(ops_text);
  // The prefix marks ops that could not be parsed, so such a mistake in a case is not mistaken for
  // an error from apply_ops.
  if (!ops) return "unreadable: " + ops.error();
  auto after = core::apply_ops(layout, *ops);
  return after ? render(*after) : after.error().text();
}

// The fixture as render shows it. run compares against it first, and a change to the fixture
// therefore means changing this text and the expected outcomes together.
const char* const original = "A B C | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J";

// The outcome is either a rendered layout or the full text of the error, step number included.
struct Case {
  const char* name;
  std::string ops;
  std::string outcome;
};

// Each case starts from the same untouched layout, so cases do not build on each other and their
// order does not matter.
void run(const std::vector<Case>& cases) {
  const Layout layout = fixture();
  // Fatal: with a different fixture every case below would fail and hide the cause.
  ASSERT_EQ(render(layout), original);
  const Layout copy = layout;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(layout, c.ops), c.outcome);
    EXPECT_EQ(layout, copy);  // the input is never changed
  }
}

// The item is taken out before its destination is looked up and its position counted. Moving A
// within the Dock A B C leaves B C, so index 2 appends and index 3 is past the end. For the same
// reason a folder moved into itself is reported as missing: by the time it is looked up, it is
// gone.
TEST(ApplyOps, Move) {
  // Without an index the item goes to the end, and without a folder page it goes to page 0 of the
  // folder. The page number equal to the page count adds a page, as page 5 does here with 5 pages,
  // and one more is refused; folder pages follow the same rule. Ids are searched at the top level
  // and inside top-level folders only, so x is no longer found once Work lies in Empty.
  run({
      {"no ops", "[]", original},
      {"within its own list the position is counted without the item",
       R"([{"op":"move","item":"A","to":{"in":"dock","index":2}}])",
       "B C A | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"one past its own list's end", R"([{"op":"move","item":"A","to":{"in":"dock","index":3}}])",
       "step 1 (move): position 3 is past the end of the Dock, which has 2 items"},
      {"to the end of a page", R"([{"op":"move","item":"D","to":{"in":"page","page":1}}])",
       "A B C | folder:Work{x y/z} clip webapp K | E F G D | - | W S folder:Empty{-} U | H I J"},
      {"a position equal to the length appends", R"([{"op":"move","item":"A","to":{"in":"page","page":1,"index":3}}])",
       "B C | D folder:Work{x y/z} clip webapp K | E F G A | - | W S folder:Empty{-} U | H I J"},
      {"one more is past the end", R"([{"op":"move","item":"A","to":{"in":"page","page":1,"index":4}}])",
       "step 1 (move): position 4 is past the end of page 1, which has 3 items"},
      {"an empty page at index 0", R"([{"op":"move","item":"A","to":{"in":"page","page":2,"index":0}}])",
       "B C | D folder:Work{x y/z} clip webapp K | E F G | A | W S folder:Empty{-} U | H I J"},
      {"an empty page at index 1", R"([{"op":"move","item":"A","to":{"in":"page","page":2,"index":1}}])",
       "step 1 (move): position 1 is past the end of page 2, which has 0 items"},
      {"the page after the last is added", R"([{"op":"move","item":"A","to":{"in":"page","page":5}}])",
       "B C | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J | A"},
      {"one page further is refused", R"([{"op":"move","item":"A","to":{"in":"page","page":6}}])",
       "step 1 (move): page 6 does not exist (there are 5 pages, counted from 0)"},
      {"into a folder page", R"([{"op":"move","item":"A","to":{"in":"folder","folder":"folder:Work","page":1,"index":0}}])",
       "B C | D folder:Work{x y/A z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"the folder page after the last is added",
       R"([{"op":"move","item":"A","to":{"in":"folder","folder":"folder:Work","page":2}}])",
       "B C | D folder:Work{x y/z/A} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"one folder page further is refused",
       R"([{"op":"move","item":"A","to":{"in":"folder","folder":"folder:Work","page":3}}])",
       "step 1 (move): folder page 3 does not exist (the folder has 2 pages, counted from 0)"},
      {"past the end of a folder page",
       R"([{"op":"move","item":"A","to":{"in":"folder","folder":"folder:Work","index":5}}])",
       "step 1 (move): position 5 is past the end of page 0 of the folder, which has 2 items"},
      {"no such item", R"([{"op":"move","item":"nope","to":{"in":"dock"}}])",
       "step 1 (move): there is no item with id \"nope\""},
      {"no such folder", R"([{"op":"move","item":"A","to":{"in":"folder","folder":"folder:Nope"}}])",
       "step 1 (move): there is no item with id \"folder:Nope\""},
      {"a folder into itself", R"([{"op":"move","item":"folder:Work","to":{"in":"folder","folder":"folder:Work"}}])",
       "step 1 (move): there is no item with id \"folder:Work\""},
      {"a folder location naming an app", R"([{"op":"move","item":"B","to":{"in":"folder","folder":"A"}}])",
       "step 1 (move): \"A\" is a app, not a folder"},
      {"out of a folder", R"([{"op":"move","item":"x","to":{"in":"dock"}}])",
       "A B C x | D folder:Work{y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"the last item out of a folder leaves it empty", R"([{"op":"move","item":"z","to":{"in":"dock","index":0}}])",
       "z A B C | D folder:Work{x y/-} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"a folder into another folder and a widget into the Dock are left to the rule check",
       R"([{"op":"move","item":"folder:Empty","to":{"in":"folder","folder":"folder:Work"}},{"op":"move","item":"W","to":{"in":"dock"}}])",
       "A B C W | D folder:Work{x y folder:Empty{-}/z} clip webapp K | E F G | - | S U | H I J"},
      {"only one level of folders is searched",
       R"([{"op":"move","item":"folder:Work","to":{"in":"folder","folder":"folder:Empty"}},{"op":"move","item":"x","to":{"in":"dock"}}])",
       "step 2 (move): there is no item with id \"x\""},
  });
}

// The order of the checks shows in the errors: an id listed twice is reported before any id is
// looked up, so "nope" twice counts as a repeat and not as missing. The items are then taken out,
// in the order listed, from wherever they are, including folders.
TEST(ApplyOps, CreateFolder) {
  // Name and position are both settled after the items are gone. Gathering folder:Work itself
  // frees that id for the new folder, while two further folders named Work become folder:Work#2
  // and folder:Work#3. Taking A from the Dock leaves two items, so index 2 is the end and index 3
  // is refused.
  run({
      {"no items", R"([{"op":"add_page"},{"op":"create_folder","name":"N","items":[],"at":{"in":"dock"}}])",
       "step 2 (create_folder): a new folder needs at least one item"},
      {"inside a folder", R"([{"op":"create_folder","name":"N","items":["A"],"at":{"in":"folder","folder":"folder:Work"}}])",
       "step 1 (create_folder): a folder cannot be created inside another folder"},
      {"an id listed twice, before any is looked up",
       R"([{"op":"create_folder","name":"N","items":["nope","B","nope"],"at":{"in":"dock"}}])",
       "step 1 (create_folder): \"nope\" is listed twice"},
      {"items gathered in the order listed", R"([{"op":"create_folder","name":"Fun","items":["E","A","x"],"at":{"in":"page","page":0,"index":1}}])",
       "B C | D folder:Fun{E A x} folder:Work{y/z} clip webapp K | F G | - | W S folder:Empty{-} U | H I J"},
      {"a taken name gets a number",
       R"([{"op":"create_folder","name":"Work","items":["A"],"at":{"in":"dock"}},{"op":"create_folder","name":"Work","items":["B"],"at":{"in":"dock"}}])",
       "C folder:Work#2{A} folder:Work#3{B} | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"a gathered folder frees its name",
       R"([{"op":"create_folder","name":"Work","items":["folder:Work"],"at":{"in":"page","page":2}}])",
       "A B C | D clip webapp K | E F G | folder:Work{folder:Work{x y/z}} | W S folder:Empty{-} U | H I J"},
      {"the position is counted after the items are taken",
       R"([{"op":"create_folder","name":"N","items":["A"],"at":{"in":"dock","index":2}}])",
       "B C folder:N{A} | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"one past that", R"([{"op":"create_folder","name":"N","items":["A"],"at":{"in":"dock","index":3}}])",
       "step 1 (create_folder): position 3 is past the end of the Dock, which has 2 items"},
      {"a missing item after a found one", R"([{"op":"create_folder","name":"N","items":["A","nope"],"at":{"in":"dock"}}])",
       "step 1 (create_folder): there is no item with id \"nope\""},
  });
}

// Ids stay fixed through a list of ops, so a later op can still name a renamed folder by its old
// id. Dissolving joins the folder's pages in order and puts the items at the folder's position:
// with the Dock at A B folder:Work C the result is A B x y z C.
TEST(ApplyOps, FolderEdits) {
  // A folder inside another folder can be found but not dissolved, and that refusal differs from
  // the one for an item that is not a folder.
  run({
      {"a renamed folder keeps its id",
       R"([{"op":"rename_folder","folder":"folder:Work","name":"Play"},{"op":"move","item":"A","to":{"in":"folder","folder":"folder:Work"}}])",
       "B C | D folder:Work{x y A/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"renaming an app", R"([{"op":"rename_folder","folder":"A","name":"Play"}])",
       "step 1 (rename_folder): \"A\" is a app, not a folder"},
      {"dissolving puts the contents where the folder stood", R"([{"op":"dissolve_folder","folder":"folder:Work"}])",
       "A B C | D x y z clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"dissolving in the Dock",
       R"([{"op":"move","item":"folder:Work","to":{"in":"dock","index":2}},{"op":"dissolve_folder","folder":"folder:Work"}])",
       "A B x y z C | D clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"dissolving a folder inside a folder",
       R"([{"op":"move","item":"folder:Empty","to":{"in":"folder","folder":"folder:Work"}},{"op":"dissolve_folder","folder":"folder:Empty"}])",
       "step 2 (dissolve_folder): \"folder:Empty\" is inside another folder"},
      {"dissolving a widget", R"([{"op":"dissolve_folder","folder":"W"}])",
       "step 1 (dissolve_folder): \"W\" is a widget, not a folder"},
  });
  // The rendered text shows ids only, so the new name has to be checked in the raw value.
  const Layout layout = fixture();
  auto ops = core::parse_ops_from_slice(R"([{"op":"rename_folder","folder":"folder:Empty","name":"Play"}])");
  ASSERT_THAT(ops, HasValue());
  auto after = core::apply_ops(layout, *ops);
  ASSERT_THAT(after, HasValue());
  // Page 3 holds W, S, then the folder, hence index 2. There is no iconLists in raw, although the
  // fixture supplied one: the folder's contents are held in the item's pages.
  EXPECT_EQ(after->pages[3][2].raw,
            Value(Dictionary{{"displayName", "Play"}, {"listType", "folder"}}));
  // The layout passed in must keep the old name, which the rendered comparison in run would not
  // reveal.
  EXPECT_EQ(layout.pages[3][2].raw, Value(Dictionary{{"displayName", "Empty"}, {"listType", "folder"}}));
}

// With 5 pages, add_page accepts 0 to 5, since a page may be added after the last. move_page
// accepts only 0 to 4 for both ends, because moving does not change the number of pages.
TEST(ApplyOps, Pages) {
  // The target of move_page is the page's index in the result: from 0 to 4 makes the first page
  // the last. The source is checked first, so from 5 to 9 complains about page 5. A page must be
  // empty before it can be removed, which keeps items from vanishing with it.
  run({
      {"add at the end", R"([{"op":"add_page"}])",
       "A B C | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J | -"},
      {"add at the front", R"([{"op":"add_page","at":0}])",
       "A B C | - | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"add after the last", R"([{"op":"add_page","at":5}])",
       "A B C | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J | -"},
      {"add further", R"([{"op":"add_page","at":6}])",
       "step 1 (add_page): page 6 does not exist (there are 5 pages, counted from 0)"},
      {"remove an empty page", R"([{"op":"remove_page","page":2}])",
       "A B C | D folder:Work{x y/z} clip webapp K | E F G | W S folder:Empty{-} U | H I J"},
      {"remove a page with items", R"([{"op":"remove_page","page":4}])",
       "step 1 (remove_page): page 4 still has 3 items; move them off first"},
      {"remove a page that is not there", R"([{"op":"remove_page","page":5}])",
       "step 1 (remove_page): page 5 does not exist (there are 5 pages, counted from 0)"},
      {"move the last page first", R"([{"op":"move_page","from":4,"to":0}])",
       "A B C | H I J | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U"},
      {"move the first page last", R"([{"op":"move_page","from":0,"to":4}])",
       "A B C | E F G | - | W S folder:Empty{-} U | H I J | D folder:Work{x y/z} clip webapp K"},
      {"move from a page that is not there", R"([{"op":"move_page","from":5,"to":9}])",
       "step 1 (move_page): page 5 does not exist (there are 5 pages, counted from 0)"},
      {"move to the number of pages", R"([{"op":"move_page","from":0,"to":5}])",
       "step 1 (move_page): page 5 does not exist (there are 5 pages, counted from 0)"},
  });
}

// Sending an app to the library takes it out of the layout, and later ops no longer find it. Pages
// that lose their last app stay, shown as a dash. Web clips and Safari web apps get a message of
// their own, although the web app is otherwise an app.
TEST(ApplyOps, AppLibrary) {
  // Bringing an app back is refused when it is already present, whether at the top level, inside a
  // folder, or under a different id: com.k is found through its bundle id although the item's id
  // is K. The web app, which shares Safari's bundle id, does not block Safari itself.
  run({
      {"an app inside a folder", R"([{"op":"send_to_library","app":"x"}])",
       "A B C | D folder:Work{y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"an old-form app", R"([{"op":"send_to_library","app":"C"}])",
       "A B | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"the last apps of a page leave it empty",
       R"([{"op":"send_to_library","app":"H"},{"op":"send_to_library","app":"I"},{"op":"send_to_library","app":"J"}])",
       "A B C | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | -"},
      {"a folder", R"([{"op":"send_to_library","app":"folder:Work"}])",
       "step 1 (send_to_library): only apps go to the App Library, and \"folder:Work\" is a folder"},
      {"a widget", R"([{"op":"send_to_library","app":"W"}])",
       "step 1 (send_to_library): only apps go to the App Library, and \"W\" is a widget"},
      {"a stack", R"([{"op":"send_to_library","app":"S"}])",
       "step 1 (send_to_library): only apps go to the App Library, and \"S\" is a widget stack"},
      {"an unknown item", R"([{"op":"send_to_library","app":"U"}])",
       "step 1 (send_to_library): only apps go to the App Library, and \"U\" is a unknown item"},
      {"a web clip", R"([{"op":"send_to_library","app":"clip"}])",
       "step 1 (send_to_library): web clips cannot be removed by a write; delete it on the phone instead"},
      {"a Safari web app", R"([{"op":"send_to_library","app":"webapp"}])",
       "step 1 (send_to_library): Safari web apps cannot be removed by a write; delete it on the phone instead"},
      {"a move after the app went to the library",
       R"([{"op":"send_to_library","app":"A"},{"op":"move","item":"A","to":{"in":"dock"}}])",
       "step 2 (move): there is no item with id \"A\""},
      {"bring an app back", R"([{"op":"bring_from_library","app":"com.new","to":{"in":"dock","index":0}}])",
       "com.new A B C | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
      {"bring an app that lies in a folder", R"([{"op":"bring_from_library","app":"z","to":{"in":"dock"}}])",
       "step 1 (bring_from_library): \"z\" is already on the Home Screen"},
      {"bring an app on the Home Screen under another id", R"([{"op":"bring_from_library","app":"com.k","to":{"in":"dock"}}])",
       "step 1 (bring_from_library): \"com.k\" is already on the Home Screen"},
      {"a Safari web app does not count as Safari",
       R"([{"op":"bring_from_library","app":"com.apple.mobilesafari","to":{"in":"page","page":2}}])",
       "A B C | D folder:Work{x y/z} clip webapp K | E F G | com.apple.mobilesafari | W S folder:Empty{-} U | H I J"},
      {"bring to a place past the end", R"([{"op":"bring_from_library","app":"com.new","to":{"in":"page","page":1,"index":9}}])",
       "step 1 (bring_from_library): position 9 is past the end of page 1, which has 3 items"},
      {"send away, then bring back", R"([{"op":"send_to_library","app":"A"},{"op":"bring_from_library","app":"A","to":{"in":"dock"}}])",
       "B C A | D folder:Work{x y/z} clip webapp K | E F G | - | W S folder:Empty{-} U | H I J"},
  });
  const Layout layout = fixture();
  auto ops = core::parse_ops_from_slice(R"([{"op":"bring_from_library","app":"com.new","to":{"in":"dock"}}])");
  ASSERT_THAT(ops, HasValue());
  auto after = core::apply_ops(layout, *ops);
  ASSERT_THAT(after, HasValue());
  // With no index given the app is appended, so it is the last Dock item. The reference points
  // into the resulting layout and is valid only as long as that layout.
  const core::Item& brought = after->dock.back();
  EXPECT_EQ(brought.kind, core::ItemKind::app);
  // Both keys carry the bundle id, so the new entry has the same shape as the parsed apps of the
  // fixture. No displayName is invented for it, and its name stays unset.
  EXPECT_EQ(brought.raw, Value(Dictionary{{"bundleIdentifier", "com.new"}, {"displayIdentifier", "com.new"}}));
  EXPECT_EQ(brought.name, std::nullopt);
}

// Widgets and stacks are both accepted by the widget ops; other kinds are refused with their kind
// named in the message.
TEST(ApplyOps, Widgets) {
  run({
      {"remove a widget", R"([{"op":"remove_widget","widget":"W"}])",
       "A B C | D folder:Work{x y/z} clip webapp K | E F G | - | S folder:Empty{-} U | H I J"},
      {"remove a stack", R"([{"op":"remove_widget","widget":"S"}])",
       "A B C | D folder:Work{x y/z} clip webapp K | E F G | - | W folder:Empty{-} U | H I J"},
      {"remove an app", R"([{"op":"remove_widget","widget":"A"}])",
       "step 1 (remove_widget): \"A\" is a app, not a widget or widget stack"},
      {"resize a folder", R"([{"op":"resize_widget","widget":"folder:Work","size":"large"}])",
       "step 1 (resize_widget): \"folder:Work\" is a folder, not a widget or widget stack"},
      {"resize what is not there", R"([{"op":"resize_widget","widget":"nope","size":"large"}])",
       "step 1 (resize_widget): there is no item with id \"nope\""},
  });
  // A new size does not change the rendered ids, so the results are read from the items.
  const Layout layout = fixture();
  auto ops = core::parse_ops_from_slice(
      R"([{"op":"resize_widget","widget":"W","size":"large"},{"op":"resize_widget","widget":"S","size":"huge"}])");
  ASSERT_THAT(ops, HasValue());
  auto after = core::apply_ops(layout, *ops);
  ASSERT_THAT(after, HasValue());
  // The fixture's W is small, 4 slots; after the op it reads as large and takes 16.
  EXPECT_EQ(core::widget_size(after->pages[3][0]), core::WidgetSize("large"));
  EXPECT_EQ(core::slots(after->pages[3][0]), 16u);
  // An unfamiliar size is written as given: applying the op does not judge it. The raw string is
  // read here because the stack had no gridSize before, which shows the key was added.
  EXPECT_EQ(*after->pages[3][1].raw.as_dict()->find_string("gridSize"), "huge");
  // The input layout still holds the old size.
  EXPECT_EQ(core::widget_size(layout.pages[3][0]), core::WidgetSize("small"));
}

TEST(ApplyOps, NestingIsBounded) {
  // Wrapping a folder in a new folder, op after op.
  std::vector<core::Op> ops;
  // The innermost folder exists already and counts as the first level.
  std::string inner = "folder:Empty";
  // Starting at 1 leaves room for that existing folder: 63 wraps around folder:Empty give 64
  // levels, exactly the limit.
  for (std::size_t i = 1; i < core::max_folder_depth; ++i) {
    // Each name is new, so no number is appended and the id can be worked out in advance, as
    // "folder:" and the name.
    const std::string name = fmt::format("N{}", i);
    // The previous wrapper sits at the top level of the Dock when it is gathered, so the search,
    // which does not go deep, still finds it.
    ops.push_back(core::Op{core::Op::CreateFolder{name, {inner}, core::Location{core::Location::Dock{}}}});
    inner = "folder:" + name;
  }
  const Layout layout = fixture();
  ASSERT_THAT(core::apply_ops(layout, ops), HasValue());  // 64 levels
  // Both refusals start from a copy of the same accepted ops, so just the one added op can be the
  // cause.
  auto wrap_again = ops;
  wrap_again.push_back(core::Op{core::Op::CreateFolder{"Top", {inner}, core::Location{core::Location::Dock{}}}});
  auto refused = core::apply_ops(layout, wrap_again);
  ASSERT_FALSE(refused.has_value());
  // The 63 wraps succeed, and the added one is step 64. The step number and the limit in the text
  // are equal only because one level was there from the start.
  EXPECT_EQ(refused.error().text(), "step 64 (create_folder): folders cannot be nested more than 64 levels deep");
  auto move_in = ops;
  // Work is only one level itself, but with the 64-level chain inside it there would be 65. The
  // depth of the moved item has to be counted, and not just that of the destination.
  move_in.push_back(core::Op{core::Op::Move{inner, core::Location{core::Location::Folder{"folder:Work"}}}});
  auto also_refused = core::apply_ops(layout, move_in);
  ASSERT_FALSE(also_refused.has_value());
  // The reason alone, without the step prefix that text() puts in front.
  EXPECT_EQ(also_refused.error().reason, "folders cannot be nested more than 64 levels deep");
}

TEST(ApplyOps, ErrorForms) {
  // The index counts from 0 and the text from 1: index 1 reads as step 2, while the JSON form
  // keeps the index as it is.
  const core::OpError error{1, "create_folder", "a new folder needs at least one item"};
  EXPECT_EQ(error.text(), "step 2 (create_folder): a new folder needs at least one item");
  EXPECT_EQ(base::compact_json(error.to_json()),
            R"({"index":1,"op":"create_folder","reason":"a new folder needs at least one item"})");
}

}  // namespace
