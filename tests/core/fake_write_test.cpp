// What the demo phone shows after a write: stored entries, restored apps and
// web clips, the write behaviours and the flags that keep a write out.

#include "core/fake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "core/fake_internal.h"
#include "tests/core/fake_fixture.h"

namespace {

using namespace fake_fixture;
using core::WriteBehaviour;

// The dictionary form the engine sends.
plist::Value send_form(plist::Array dock, plist::Array pages, plist::Array ignored = {}) {
  // The ignored key is sent even when its list is empty, so the dictionary has the same three keys
  // in each test that uses this helper.
  return plist::Dictionary{{"buttonBar", std::move(dock)}, {"iconLists", std::move(pages)}, {"ignored", std::move(ignored)}};
}

// Every installed, visible app placed and the web clip kept: nothing comes
// back, so what shows is exactly what was sent (in stored form).
plist::Value complete_write(plist::Array first_page) {
  // The clip goes after whatever the test put on the first page. With an empty argument the first
  // page is just the clip, so it is not dropped as an empty page.
  first_page.push_back(web_clip("clip-1"));
  // Mail, Notes and Maps are the visible apps of the small phone. Leave one out here and the phone
  // would add a restored page, which would break the tests that count pages or compare the last
  // one.
  return send_form(plist::Array{"com.example.mail"},
                   plist::Array{std::move(first_page), plist::Array{"com.example.notes", "com.example.maps"}});
}

// Both identifiers carry the bundle id and the name comes from the installed app. This is the form
// a read shows for an app, whether it was sent as a bare string or as a dictionary without a name.
plist::Value stored_app(const std::string& bundle_id, const std::string& name) {
  return plist::Dictionary{{"bundleIdentifier", bundle_id}, {"displayIdentifier", bundle_id}, {"displayName", name}};
}

// The search resumes one character after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

using FakeWrite = FakePhoneTest;

// A write that is kept out still gets a successful reply, so the test can tell the outcomes apart
// only by comparing the layout before and after.
TEST_F(FakeWrite, DatesWithFractionsKeepTheWriteOutWhileTheFlagIsSet) {
  const auto whole = base::parse_utc("2026-01-04T10:08:31Z");
  ASSERT_TRUE(whole);
  // Property list dates count seconds from the start of 2001, not 1970, so the offset between the
  // two epochs is taken off the Unix time.
  const double seconds = static_cast<double>(whole->time_since_epoch().count() - base::apple_epoch_unix);
  const struct {
    const char* name;
    double date;
    bool flag;
    bool applied;
  } cases[] = {
      {"fraction with the flag", seconds + 0.007919, true, false},
      {"floored with the flag", seconds, true, true},
      {"fraction without the flag", seconds + 0.007919, false, true},
  };
  // Each case starts on a new phone. Otherwise the flag, the layout and the count of received
  // writes would carry over, and the check for exactly one received write would fail from the
  // second case on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(small_phone());
    state()->ignore_fractional_dates = c.flag;
    // This is a copy of the app's dictionary, so the date can be set without touching anything the
    // fixture holds.
    plist::Dictionary dated = *app("com.example.dated").as_dict();
    dated.set("iconModDate", plist::Date{c.date});
    const plist::Value before = state()->icon_state;
    ASSERT_TRUE(write(complete_write(plist::Array{dated})));
    const plist::Value after = read();
    EXPECT_EQ(after != before, c.applied) << json(after);
    EXPECT_EQ(state()->received.size(), 1u) << "received either way";
  }
}

// The ignored app is installed here so that its absence from the result comes from the ignored
// list and not from its being unknown.
TEST_F(FakeWrite, LeftOutAppsAndWebClipsComeBackOnANewLastPage) {
  // Maps and the web clip are left out; the hidden app and the ignored one
  // never come back.
  state()->installed_apps.push_back(installed("com.example.ignored", "Ignored"));
  // The inner array is wrapped in a Value because braces around a single nested Array can also be
  // read as a copy of that array, which would lose one level of nesting.
  ASSERT_TRUE(write(send_form(plist::Array{app("com.example.mail")}, plist::Array{plist::Value(plist::Array{"com.example.notes"})},
                              plist::Array{"com.example.ignored"})));
  // Restored apps come before restored web clips, and both share one page as long as the grid has
  // room.
  const plist::Value expected = plist::Array{
      plist::Array{stored_app("com.example.mail", "Mail")},
      plist::Array{stored_app("com.example.notes", "Notes")},
      plist::Array{stored_app("com.example.maps", "Maps"), web_clip("clip-1")},
  };
  EXPECT_EQ(read(), expected) << json(read());

  // Kept in the next write, the clip is not doubled.
  ASSERT_TRUE(write(complete_write(plist::Array{})));
  // The whole key and value are counted rather than the bare id, so the id turning up under
  // another key would not disturb the result.
  const std::string again = json(read());
  EXPECT_EQ(count(again, "\"displayIdentifier\":\"clip-1\""), 1u) << again;
}

// A grid of one column and one row holds one entry per page, so the four left-out entries need
// four pages. Mail was in the Dock before, yet it comes back on a page: the Dock stays as sent,
// here empty.
TEST_F(FakeWrite, LeftOutEntriesAreCutIntoPagesOfTheGridSize) {
  state()->metrics = plist::Dictionary{{"homeScreenIconColumns", 1}, {"homeScreenIconRows", 1}};
  ASSERT_TRUE(write(send_form(plist::Array{}, plist::Array{})));
  const plist::Value expected = plist::Array{
      plist::Array{},
      plist::Array{stored_app("com.example.mail", "Mail")},
      plist::Array{stored_app("com.example.notes", "Notes")},
      plist::Array{stored_app("com.example.maps", "Maps")},
      plist::Array{web_clip("clip-1")},
  };
  EXPECT_EQ(read(), expected) << json(read());
}

// The search for clips already in place has to go down into folders. If it looked at the pages
// alone, clip-2 would be restored a second time beside clip-1.
TEST_F(FakeWrite, AWebClipInsideAFolderIsRememberedAndNotRestoredWhileInPlace) {
  ASSERT_TRUE(write(send_form(plist::Array{"com.example.mail"},
                              plist::Array{plist::Value(plist::Array{"com.example.notes", "com.example.maps",
                                                        folder("Web", plist::Array{plist::Value(plist::Array{web_clip("clip-2")})})})})));
  // One is clip-1, known from the phone's starting layout, and the other is clip-2, learned from
  // this write.
  EXPECT_EQ(state()->remembered_web_clips.size(), 2u);
  // The three lists are the Dock, the page that was sent and the restored page, which makes index
  // 2 the restored one.
  const plist::Value shown = read();
  // clip-1 was left out and comes back; clip-2 sits in its folder.
  ASSERT_EQ(shown.as_array()->size(), 3u) << json(shown);
  EXPECT_EQ(json((*shown.as_array())[2]), json(plist::Array{web_clip("clip-1")}));
}

// The folder is sent with three pages, the first and last of them empty, and is stored with one.
TEST_F(FakeWrite, EmptyPagesAndEmptyFolderPagesAreDropped) {
  ASSERT_TRUE(write(complete_write(plist::Array{
      folder("Work", plist::Array{plist::Array{}, plist::Array{"com.example.tool"}, plist::Array{}})})));
  const plist::Value shown = read();
  const plist::Array& lists = *shown.as_array();
  ASSERT_EQ(lists.size(), 3u) << "Dock and two pages: " << json(shown);
  // List 0 is the Dock, so list 1 is the first page. The folder is its first entry because
  // complete_write puts the clip behind it.
  const plist::Dictionary& work = *(*lists[1].as_array())[0].as_dict();
  // The tool app is not installed on this phone, so its stored entry gets no displayName.
  EXPECT_EQ(*work.find("iconLists"), plist::Value(plist::Array{plist::Value(plist::Array{app("com.example.tool")})}));

  // Both empty pages go, but the empty Dock keeps its place as the first list. The three visible
  // apps and the clip then fit on one restored page, which gives two lists.
  ASSERT_TRUE(write(send_form(plist::Array{}, plist::Array{plist::Array{}, plist::Array{}})));
  EXPECT_EQ(read().as_array()->size(), 2u) << "Dock and the restored page only";
}

// Here store_entry is called directly, so one entry at a time is checked without the page handling
// and restoring that a full write adds.
TEST_F(FakeWrite, StoredEntriesTakeThePhonesOwnForm) {
  // The phone stores the sent uniqueIdentifier under userSelectedElementIdentifier and does not
  // keep the original key.
  const plist::Value widget_sent = plist::Dictionary{
      {"iconType", "custom"},        {"gridSize", "small"}, {"containerBundleIdentifier", "com.example.weather"},
      {"displayIdentifier", "w-1"}, {"uniqueIdentifier", "U"}};
  const plist::Value widget_stored = plist::Dictionary{
      {"iconType", "custom"},        {"gridSize", "small"}, {"containerBundleIdentifier", "com.example.weather"},
      {"displayIdentifier", "w-1"}, {"userSelectedElementIdentifier", "U"}};
  // The old selection is not carried over: without a uniqueIdentifier in the sent entry, the
  // stored one has no userSelectedElementIdentifier at all.
  const plist::Value widget_without = plist::Dictionary{
      {"iconType", "custom"}, {"gridSize", "small"}, {"userSelectedElementIdentifier", "old"}};
  // An app's name is looked up by bundle id or, failing that key, by display id. A name that was
  // sent wins over the installed one, and an app the phone does not know is stored without a name.
  const struct {
    const char* name;
    plist::Value sent;
    plist::Value stored;
  } cases[] = {
      {"bare string of a named app", "com.example.notes", stored_app("com.example.notes", "Notes")},
      {"bare string of an unknown app", "com.example.none",
       plist::Dictionary{{"bundleIdentifier", "com.example.none"}, {"displayIdentifier", "com.example.none"}}},
      {"app dictionary gets its name", app("com.example.maps"), stored_app("com.example.maps", "Maps")},
      {"own name kept", plist::Dictionary{{"bundleIdentifier", "com.example.maps"}, {"displayName", "Mine"}},
       plist::Dictionary{{"bundleIdentifier", "com.example.maps"}, {"displayName", "Mine"}}},
      {"named by display id", plist::Dictionary{{"displayIdentifier", "com.example.mail"}},
       plist::Dictionary{{"displayIdentifier", "com.example.mail"}, {"displayName", "Mail"}}},
      {"uniqueIdentifier becomes the selected element", widget_sent, widget_stored},
      {"a widget without one loses the selected element", widget_without,
       plist::Dictionary{{"iconType", "custom"}, {"gridSize", "small"}}},
      {"an integer stays", 5, 5},
  };
  auto locked = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const plist::Value stored = core::fake_detail::store_entry(*locked, c.sent);
    EXPECT_EQ(stored, c.stored) << json(stored);
  }
}

// Both writes send the id stack-1, and after the second the phone shows stack-1-w2. The suffix is
// added to the id as sent, so suffixes do not pile up from write to write.
TEST_F(FakeWrite, RenumberedWidgetsCarryTheWriteCount) {
  state()->renumber_widgets = true;
  const plist::Value stack = plist::Dictionary{{"iconType", "custom"}, {"elements", plist::Array{}},
                                               {"gridSize", "small"}, {"displayIdentifier", "stack-1"}};
  ASSERT_TRUE(write(complete_write(plist::Array{stack})));
  ASSERT_TRUE(write(complete_write(plist::Array{stack})));
  EXPECT_THAT(json(read()), testing::HasSubstr("\"displayIdentifier\":\"stack-1-w2\""));
}

TEST_F(FakeWrite, Behaviours) {
  // Pages: [a, b] then [c]; the Dock holds two apps, which land_wrongly
  // never touches.
  const plist::Value target = send_form(
      plist::Array{"com.example.mail", "com.example.notes"},
      plist::Array{plist::Array{"com.example.a", "com.example.b"}, plist::Array{"com.example.maps", web_clip("clip-1")}});
  // Entries are reduced to their display ids. This relies on the stored form: an entry still held
  // as a bare string, or one without a displayIdentifier, would be a null dereference here.
  auto page_ids = [](const plist::Value& shown) {
    std::vector<std::vector<std::string>> ids;
    for (const plist::Value& list : *shown.as_array()) {
      ids.emplace_back();
      for (const plist::Value& entry : *list.as_array())
        ids.back().push_back(*entry.as_dict()->find_string("displayIdentifier"));
    }
    return ids;
  };
  using Ids = std::vector<std::vector<std::string>>;
  // This is the small phone's starting layout, which a read must go on showing while a write is
  // ignored or has yet to land.
  const Ids old_ids = {{"com.example.mail"}, {"com.example.notes", "com.example.maps", "clip-1"}};
  const Ids new_ids = {{"com.example.mail", "com.example.notes"},
                       {"com.example.a", "com.example.b"},
                       {"com.example.maps", "clip-1"}};
  // The number given to land_after_reads is the read that first shows the write: with 1 it is the
  // first read, with 2 the first read is still old. Landing wrongly swaps the first page [a, b] to
  // [b, a]. Disturbing drops the sent layout and swaps the first two entries of the old page
  // instead.
  const struct {
    const char* name;
    WriteBehaviour behaviour;
    std::vector<Ids> reads;
  } cases[] = {
      {"apply", WriteBehaviour::apply(), {new_ids}},
      {"ignore", WriteBehaviour::ignore(), {old_ids, old_ids}},
      {"land after one read", WriteBehaviour::land_after_reads(1), {new_ids}},
      {"land after two reads", WriteBehaviour::land_after_reads(2), {old_ids, new_ids, new_ids}},
      {"land wrongly", WriteBehaviour::land_wrongly(),
       {{{"com.example.mail", "com.example.notes"}, {"com.example.b", "com.example.a"}, {"com.example.maps", "clip-1"}}}},
      {"disturb", WriteBehaviour::disturb(), {{{"com.example.mail"}, {"com.example.maps", "com.example.notes", "clip-1"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(small_phone());
    // One write takes one behaviour from the queue, so a single entry covers the first write only.
    state()->behaviours = {c.behaviour};
    ASSERT_TRUE(write(target));
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "read " << i + 1);
      EXPECT_EQ(page_ids(read()), c.reads[i]);
    }
    EXPECT_TRUE(state()->behaviours.empty());
    // The same target is sent again, so the phone must reach it whatever state the first behaviour
    // left behind.
    ASSERT_TRUE(write(target));
    EXPECT_EQ(page_ids(read()), new_ids) << "an empty queue applies";
  }
}

// With one item on each page there is nothing to swap, so the result must equal a plain apply of
// the same target. The Dock has two apps to show that it is not used as a substitute.
TEST_F(FakeWrite, LandWronglyLeavesOneItemPagesAlone) {
  state()->behaviours = {WriteBehaviour::land_wrongly()};
  const plist::Value target =
      send_form(plist::Array{"com.example.mail", "com.example.notes"},
                plist::Array{plist::Array{"com.example.maps"}, plist::Array{web_clip("clip-1")}});
  ASSERT_TRUE(write(target));
  const plist::Value wrong = read();
  state()->behaviours = {WriteBehaviour::apply()};
  ASSERT_TRUE(write(target));
  EXPECT_EQ(wrong, read());
}

// If the second write did not cancel the first, the first would land at the third read and replace
// it. The loop reads four times to go past that point.
TEST_F(FakeWrite, AWriteShownAtOnceSupersedesOneStillWaitingToLand) {
  state()->behaviours = {WriteBehaviour::land_after_reads(3), WriteBehaviour::apply()};
  ASSERT_TRUE(write(complete_write(plist::Array{"com.example.first"})));
  ASSERT_TRUE(write(complete_write(plist::Array{"com.example.second"})));
  for (int i = 0; i < 4; ++i) {
    const std::string shown = json(read());
    EXPECT_THAT(shown, testing::HasSubstr("com.example.second"));
    EXPECT_THAT(shown, testing::Not(testing::HasSubstr("com.example.first")));
  }
}

// Two cases set a flag and send a valid layout; the others leave the flags alone and send a value
// of the wrong shape.
TEST_F(FakeWrite, FlagsAndShapesThatKeepAWriteOut) {
  const struct {
    const char* name;
    void (*script)(core::FakePhoneState&);
    plist::Value sent;
  } cases[] = {
      {"refuse_writes", [](core::FakePhoneState& s) { s.refuse_writes = true; }, complete_write({})},
      {"locked", [](core::FakePhoneState& s) { s.locked = true; }, complete_write({})},
      {"an empty list", [](core::FakePhoneState&) {}, plist::Array{}},
      {"a list whose Dock is no list", [](core::FakePhoneState&) {}, plist::Array{"x", plist::Array{}}},
      {"a page that is no list", [](core::FakePhoneState&) {}, plist::Array{plist::Array{}, plist::Array{"a"}, 7}},
      {"neither list nor dictionary", [](core::FakePhoneState&) {}, "icon state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(small_phone());
    // The script must run after make, which sets up the phone that the flag belongs to.
    c.script(*state());
    const plist::Value before = state()->icon_state;
    auto reply = write(c.sent);
    ASSERT_TRUE(reply) << "not an error: the phone keeps its layout";
    EXPECT_EQ(reply->ending, core::ReplyEnding::replied);
    EXPECT_EQ(read(), before);
  }
}

// The waiting app is installed before the phone works out what was left out, so it already shows
// after this same write.
TEST_F(FakeWrite, AppsToInstallJoinAtTheNextWrite) {
  state()->apps_to_install = {installed("com.example.new", "New")};
  ASSERT_TRUE(write(complete_write({})));
  EXPECT_TRUE(state()->apps_to_install.empty());
  // The small phone starts with four installed apps, one of them hidden, and the new one is added
  // at the end.
  ASSERT_EQ(state()->installed_apps.size(), 5u);
  EXPECT_EQ(state()->installed_apps.back().bundle_id, "com.example.new");
  // Not placed by the write, the new app shows on a page of its own.
  EXPECT_EQ(json(read().as_array()->back()), json(plist::Array{stored_app("com.example.new", "New")}));
}

}  // namespace
