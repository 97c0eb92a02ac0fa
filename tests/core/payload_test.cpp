/*
 * Checks the way from the phone's icon state, a property list, to core::Layout and back.
 * parse_icon_state takes either a list, with the Dock first and the pages after it, or a
 * dictionary with buttonBar and iconLists, and sorts the entries into kinds. Two encoders lead
 * back: encode_icon_state gives the stored form, which must lose nothing, and encode_page gives
 * the form that is sent, without empty pages and with element identifiers filled in. Folder pages
 * live in the model and not in an item's raw dictionary, so several tests follow the order of keys
 * as iconLists is taken out and added again.
 */
#include "core/payload.h"

#include <gtest/gtest.h>

#include "core/fingerprint.h"
#include "tests/core/icon_state_fixture.h"
#include "tests/support/matchers.h"

namespace {

using core::ItemKind;
using core::Layout;
using core_test::arr;
using plist::Array;
using plist::Dictionary;
using plist::Value;
using test_support::FailsWith;
using test_support::HasValue;

// Returns the keys in the order the dictionary holds them, unsorted, because that order is what
// the tests compare. The value has to be a dictionary, as the pointer is dereferenced directly.
std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : *v.as_dict()) out.push_back(k);
  return out;
}

// Page numbers in the messages count from 0 in both forms. In the list form the Dock takes element
// 0, so a bad third element, index 2, is reported as page 1. When both the Dock and a page are
// wrong, the Dock's message is the one returned.
TEST(IconState, StructureErrors) {
  const struct {
    const char* name;
    Value icon_state;
    std::string message;
  } cases[] = {
      {"a string root", Value("x"), "the icon state is neither a list nor a dictionary"},
      {"an integer root", Value(3), "the icon state is neither a list nor a dictionary"},
      {"iconLists a string", Dictionary{{"iconLists", "x"}}, "iconLists is not a list"},
      {"buttonBar a dictionary", Dictionary{{"buttonBar", Dictionary{}}}, "the Dock is not a list"},
      {"Dock of the list form", arr(Value(1)), "the Dock is not a list"},
      {"third element of the list form", arr(arr(), arr(), Value(5)), "page 1 is not a list"},
      {"dictionary form pages count from 0", Dictionary{{"iconLists", arr(Value("x"))}}, "page 0 is not a list"},
      {"the Dock is read before the pages", Dictionary{{"iconLists", arr(Value(1))}, {"buttonBar", Value(2)}},
       "the Dock is not a list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(core::parse_icon_state(c.icon_state), FailsWith(c.message));
  }
}

// Missing parts count as empty instead of as errors, whereas a part of the wrong type is refused
// above.
TEST(IconState, EmptyShapes) {
  const struct {
    const char* name;
    Value icon_state;
    std::size_t dock;
    // Empty pages count too: iconLists with two empty lists gives 2. An empty root list has no
    // Dock element and no pages, and gives 0.
    std::size_t pages;
  } cases[] = {
      {"empty list", arr(), 0, 0},
      {"a Dock only", arr(arr(Value("a"))), 1, 0},
      {"empty dictionary", Dictionary{}, 0, 0},
      {"dictionary form", Dictionary{{"buttonBar", arr(Value("a"))}, {"iconLists", arr(arr(), arr())}}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = core::parse_icon_state(c.icon_state);
    ASSERT_THAT(layout, HasValue());
    EXPECT_EQ(layout->dock.size(), c.dock);
    EXPECT_EQ(layout->pages.size(), c.pages);
  }
}

// An entry can fit several kinds, so the order of the tests matters. A webClipURL beats
// elementType "widget", and an elements list makes a stack even when it is empty, while elements
// of another type leave the entry a widget. A folder needs iconLists made up of lists, and a web
// clip or an app needs an identifier. Entries that fall short become unknown rather than failing
// the whole read.
TEST(IconState, EntryKinds) {
  const struct {
    const char* name;
    Dictionary entry;
    ItemKind kind;
  } cases[] = {
      {"listType folder", {{"listType", "folder"}, {"iconLists", arr(arr())}}, ItemKind::folder},
      {"iconType folder without pages", {{"iconType", "folder"}, {"iconLists", arr()}}, ItemKind::folder},
      {"folder whose pages hold a string", {{"listType", "folder"}, {"iconLists", arr(arr(), Value("x"))}},
       ItemKind::unknown},
      {"folder without iconLists", {{"listType", "folder"}}, ItemKind::unknown},
      {"web clip by URL", {{"webClipURL", "u"}, {"displayIdentifier", "d"}}, ItemKind::web_clip},
      {"web clip by iconType", {{"iconType", "webClip"}, {"displayIdentifier", "d"}}, ItemKind::web_clip},
      {"web clip without id", {{"webClipURL", "u"}}, ItemKind::unknown},
      {"web clip before widget", {{"webClipURL", "u"}, {"elementType", "widget"}, {"displayIdentifier", "d"}},
       ItemKind::web_clip},
      {"stack", {{"iconType", "custom"}, {"elements", arr()}}, ItemKind::stack},
      {"elements that are not a list", {{"elementType", "widget"}, {"elements", "x"}}, ItemKind::widget},
      {"widget by elementType", {{"elementType", "widget"}}, ItemKind::widget},
      {"Siri Suggestions", {{"elementType", "appPredictions"}}, ItemKind::widget},
      {"custom with gridSize", {{"iconType", "custom"}, {"gridSize", "medium"}}, ItemKind::widget},
      {"custom alone", {{"iconType", "custom"}}, ItemKind::unknown},
      {"other elementType", {{"elementType", "clock"}}, ItemKind::unknown},
      {"bundle id only", {{"bundleIdentifier", "b"}}, ItemKind::app},
      {"display id only", {{"displayIdentifier", "d"}}, ItemKind::app},
      {"iconType app without id", {{"iconType", "app"}}, ItemKind::unknown},
      {"iconType other with a bundle id", {{"iconType", "other"}, {"bundleIdentifier", "b"}}, ItemKind::unknown},
      {"bundle id that is not text", {{"bundleIdentifier", Value(1)}}, ItemKind::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::icon_item_kind(c.entry), c.kind);
  }
}

// Parsing and encoding have to cancel out, because a stored layout is compared with later ones by
// its fingerprint. Any field lost or added on the way would make an unchanged layout look changed.
TEST(IconState, StoredFormRoundTrip) {
  const Value icon_state = core_test::realistic_icon_state();
  auto first = core::parse_icon_state(icon_state);
  ASSERT_THAT(first, HasValue());
  const Value stored = core::encode_icon_state(*first);
  // The fixture writes its folders' keys in the order the encoder does, so
  // the stored form is the icon state itself.
  EXPECT_EQ(stored, icon_state);
  auto second = core::parse_icon_state(stored);
  ASSERT_THAT(second, HasValue());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(core::layout_fingerprint(*second), core::layout_fingerprint(*first));
  // The bare string stays a bare string.
  EXPECT_EQ((*stored.as_array())[0].as_array()->at(2), Value("com.apple.mobilephone"));
}

// The model holds the folder's pages separately, so iconLists leaves raw on reading and is
// appended on writing. The key order settles after that first round trip, but it is not the order
// of the input.
TEST(IconState, FolderKeyOrderAfterRoundTrip) {
  const Dictionary folder{{"displayName", "Work"},
                          {"iconLists", arr(arr(Value("a")), arr())},
                          {"listType", "folder"},
                          {"iconModDate", plist::Date{1}}};
  auto layout = core::parse_icon_state(arr(arr(folder)));
  ASSERT_THAT(layout, HasValue());
  // Removing "iconLists" moved the last key into its slot.
  EXPECT_EQ(keys(layout->dock[0].raw), (std::vector<std::string>{"displayName", "iconModDate", "listType"}));
  // Element 0 of the stored list is the Dock, and the folder is its first entry.
  const Value stored = (*core::encode_icon_state(*layout).as_array())[0].as_array()->at(0);
  EXPECT_EQ(keys(stored), (std::vector<std::string>{"displayName", "iconModDate", "listType", "iconLists"}));
  // Empty folder pages are kept in the stored form.
  EXPECT_EQ(*stored.as_dict()->find("iconLists"), Value(arr(arr(Value("a")), arr())));
}

// The sent form differs from the stored one in three ways checked here: empty pages go, folders
// are marked by listType instead of iconType, and a widget that lacks an element identifier gets
// one.
TEST(IconState, SendForm) {
  const Dictionary folder{{"iconType", "folder"},
                          {"displayName", "Work"},
                          {"iconLists", arr(arr(Value("a")), arr())},
                          {"iconModDate", plist::Date{1}}};
  const Dictionary widget{{"elementType", "widget"}, {"widgetIdentifier", "w"}};
  const Dictionary selected{{"elementType", "widget"}, {"userSelectedElementIdentifier", "SEL"}};
  const Dictionary numbered{{"elementType", "widget"}, {"uniqueIdentifier", "OLD"}, {"displayIdentifier", "W2"}};
  const Dictionary stack{{"elementType", "widget"}, {"elements", arr()}, {"displayIdentifier", "S"}};
  // An empty Dock, a page with the folder and the plain widget, an empty page, and a page with the
  // three other widgets.
  auto layout = core::parse_icon_state(arr(arr(), arr(folder, widget), arr(), arr(selected, numbered, stack)));
  ASSERT_THAT(layout, HasValue());
  // Keyed by item id. The plain widget has no displayIdentifier, so its id is the composed
  // "widget:unknown/w/unsized". "W2" and "S" are listed to show that their entries are not used.
  const core::ElementIds element_ids{{"widget:unknown/w/unsized", "E1"}, {"W2", "NEW"}, {"S", "E3"}};

  const Array pages = core::encode_page(*layout, element_ids);
  ASSERT_EQ(pages.size(), 2u);  // the empty page is not sent

  // Traced: taking out iconLists leaves iconType, displayName, iconModDate. Taking out iconType
  // moves iconModDate to the front, and then listType and iconLists are appended.
  const Value sent_folder = pages[0].as_array()->at(0);
  // "iconType" removed (the last key moved into its slot), "listType" added.
  EXPECT_EQ(keys(sent_folder), (std::vector<std::string>{"iconModDate", "displayName", "listType", "iconLists"}));
  // The folder's empty second page is dropped here, though the stored form keeps it.
  EXPECT_EQ(*sent_folder.as_dict()->find("iconLists"), Value(arr(arr(Value("a")))));

  EXPECT_EQ(*pages[0].as_array()->at(1).as_dict()->find_string("uniqueIdentifier"), "E1");
  // The element the user selected supplies the identifier; the map has no entry for it under
  // "SEL".
  EXPECT_EQ(*pages[1].as_array()->at(0).as_dict()->find_string("uniqueIdentifier"), "SEL");
  // An identifier already present stays: "OLD" is sent although the map offers "NEW". The stack on
  // the next line goes out unchanged as well, in spite of its entry "E3".
  EXPECT_EQ(pages[1].as_array()->at(1), Value(numbered));
  EXPECT_EQ(pages[1].as_array()->at(2), Value(stack));

  // Without a known element identifier a widget goes unchanged.
  EXPECT_EQ(core::encode_item(layout->pages[0][1], {}), Value(widget));
  // The stored form is untouched by the send form.
  EXPECT_EQ(core::encode_item(layout->pages[0][1], element_ids).as_dict()->size(), 3u);
  EXPECT_EQ(layout->pages[0][1].raw, Value(widget));
}

// The limit bounds how far reading follows nested folders. What lies below it must survive
// untouched, or writing the layout back would lose icons.
TEST(IconState, FoldersNestedTooDeepStayWhole) {
  // Folder inside folder, deeper than the model follows.
  Value entry = Value("com.apple.camera");
  // Two levels more than the limit, so the entry at which reading stops is a folder that itself
  // holds another folder.
  for (std::size_t i = 0; i < core::max_folder_depth + 2; ++i)
    entry = Dictionary{{"displayName", "F"}, {"listType", "folder"}, {"iconLists", arr(arr(entry))}};
  auto layout = core::parse_icon_state(arr(arr(), arr(entry)));
  ASSERT_THAT(layout, HasValue());
  std::size_t depth = 0;
  const core::Item* item = &layout->pages[0][0];
  // Each folder built above has one page with one entry, so the first item of the first page
  // exists for as long as the kind is folder.
  while (item->kind == ItemKind::folder) {
    ++depth;
    item = &item->pages[0][0];
  }
  EXPECT_EQ(depth, core::max_folder_depth);
  EXPECT_EQ(item->kind, ItemKind::unknown);
  // Unlike a folder item, whose raw loses iconLists to the model, the unknown item keeps the list
  // in raw. That is what lets the encoder restore the full nesting.
  EXPECT_TRUE(item->raw.as_dict()->contains("iconLists"));
  // Written back, nothing is lost.
  EXPECT_EQ((*core::encode_icon_state(*layout).as_array())[1], Value(arr(entry)));
}

}  // namespace
