// The Home Screen write with its endings, and the installed-app listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/services/installed_apps.h"
#include "device/services/springboard.h"
#include "tests/device/session_fixture.h"
#include "tests/support/matchers.h"

namespace device::services {
namespace {

using phone_sim::WriteEnding;
using test_support::FailsWith;
using test_support::HasValue;
using testing::ElementsAre;
using testing::HasSubstr;

class WriteTest : public test_support::SessionTest {};

// Returns a copy of the layout with the first two Dock entries exchanged: [A, B, C] becomes [B, A,
// C]. List 0 is the Dock. Each level is copied out, changed and put back, so the caller's value
// stays as it was. The layout must be an array whose first list holds at least two entries, as
// nothing here checks for it.
plist::Value swapped_dock(const plist::Value& icon_state) {
  plist::Array lists = *icon_state.as_array();
  plist::Array dock = *lists[0].as_array();
  std::swap(dock[0], dock[1]);
  lists[0] = plist::Value(std::move(dock));
  return plist::Value(std::move(lists));
}

// The simulated phone takes the new layout in each of these cases, even when it answers with
// Error. The ending therefore tells how the exchange finished, not whether the layout was stored.
TEST_F(WriteTest, EndingsOfTheWrite) {
  const struct {
    const char* name;
    WriteEnding ending;
    CloseState close;
    std::optional<std::string> error;
    // Not the same as CloseState::replied: two bytes count as an answer but hold no readable
    // plist, so `reply` stays empty.
    bool has_reply;
  } cases[] = {
      {"closes at once", WriteEnding::close, CloseState::closed, std::nullopt, false},
      {"stays silent", WriteEnding::silence, CloseState::no_reply, std::nullopt, false},
      {"a reply with Error", WriteEnding::error_reply, CloseState::replied, "InvalidIconState", true},
      {"two bytes then close", WriteEnding::two_bytes, CloseState::replied, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.set_write_ending(c.ending);
    // Each case needs its own session, because the write uses the session up.
    auto session = open();
    ASSERT_TRUE(session);
    // A copy, since the write changes the phone's layout while `before` is still needed to put it
    // back.
    const plist::Value before = home.home().icon_state;
    const auto start = clock.now();
    auto reply = run(session->set_icon_state(swapped_dock(before), std::chrono::seconds(3)));
    // Silence and a phone's Error both arrive as a value, not as a failed result. A caller has to
    // look at `ending` and `error` to tell them apart.
    ASSERT_THAT(reply, HasValue());
    EXPECT_EQ(reply->ending, c.close);
    EXPECT_EQ(reply->error, c.error);
    EXPECT_EQ(reply->reply.has_value(), c.has_reply);
    // The three seconds passed to the write bound the whole call, also when the phone says
    // nothing.
    EXPECT_LE(clock.now() - start, std::chrono::seconds(3));
    // The write ends the session.
    EXPECT_FALSE(session->holds_springboard());
    EXPECT_FALSE(session->holds_lockdown());
    // A later read fails rather than quietly opening a new connection.
    EXPECT_THAT(run(session->icon_state()), FailsWith("the device disconnected"));
    // Read from the simulated phone itself, as the session can no longer be asked. The app that
    // was second in the Dock must now be first.
    const std::string* first =
        (*home.home().icon_state.as_array())[0].as_array()->front().as_dict()->find_string("bundleIdentifier");
    EXPECT_EQ(*first, "com.apple.MobileSMS");
    // Without this the next case would swap the two apps back and find the wrong one in front.
    home.home().icon_state = before;
  }
}

TEST_F(WriteTest, PhoneRulesApply) {
  auto session = open();
  ASSERT_TRUE(session);
  // Only the Dock and an empty page: the phone drops the empty page and puts
  // every left-out visible app back on new pages.
  plist::Array lists = *home.home().icon_state.as_array();
  plist::Array sent{lists[0], plist::Value(plist::Array{})};
  ASSERT_THAT(run(session->set_icon_state(plist::Value(sent), std::chrono::seconds(3))), HasValue());
  const plist::Array& stored = *home.home().icon_state.as_array();
  // Index 0 is the Dock, so a restored page needs a second list. The check also keeps the loop
  // below from passing over nothing.
  ASSERT_GE(stored.size(), 2u);
  std::vector<std::string> restored;
  for (std::size_t i = 1; i < stored.size(); ++i) {
    for (const plist::Value& entry : *stored[i].as_array()) {
      // Collects only apps that lie directly on a page. Entries that are no dictionary, or have no
      // bundleIdentifier of their own, are passed over.
      if (const plist::Dictionary* d = entry.as_dict())
        if (const std::string* id = d->find_string("bundleIdentifier")) restored.push_back(*id);
    }
  }
  EXPECT_THAT(restored, testing::Contains("com.apple.mobilemail"));
  // Filling up the pages must not bring out an app that the phone does not show.
  EXPECT_THAT(restored, testing::Not(testing::Contains("com.example.secret")));
}

TEST_F(WriteTest, LockedPhoneKeepsItsLayout) {
  home.home().locked = true;
  auto session = open();
  ASSERT_TRUE(session);
  const plist::Value before = home.home().icon_state;
  // The write has a value although the locked phone ignored it. Success here proves only that the
  // exchange ended properly; whether the layout changed shows only when it is read again.
  ASSERT_THAT(run(session->set_icon_state(swapped_dock(before), std::chrono::seconds(3))), HasValue());
  EXPECT_EQ(home.home().icon_state, before);
  const auto& requests = home.springboard_requests();
  // back() below needs at least one request.
  ASSERT_FALSE(requests.empty());
  std::vector<std::string> keys;
  for (const auto& [key, value] : requests.back()) keys.push_back(key);
  // Fixes the request to exactly these two keys in this order, so an extra key would fail too.
  EXPECT_THAT(keys, ElementsAre("command", "iconState"));
}

TEST(InstalledAppFromRecord, Fields) {
  auto app = [](plist::Dictionary d) { return installed_app_from_record(plist::Value(std::move(d))); };
  // A record without a usable identifier gives no app at all, and neither does a value that is no
  // dictionary. Other missing fields are tolerated, as the last record shows.
  EXPECT_EQ(app({{"CFBundleIdentifier", plist::Value("")}}), std::nullopt);
  EXPECT_EQ(installed_app_from_record(plist::Value("a.b")), std::nullopt);
  // Covers the fallbacks: with no display name the bundle name is used, the "hidden" tag counts
  // although it is second in its list, and IsDemotedApp alone makes a placeholder even though
  // IsPlaceholder is false.
  auto full = app({{"CFBundleIdentifier", plist::Value("a.b")},
                   {"CFBundleName", plist::Value("Bundle")},
                   {"ApplicationType", plist::Value("System")},
                   {"SBAppTags", plist::Value(plist::Array{plist::Value("x"), plist::Value("hidden")})},
                   {"IsPlaceholder", plist::Value(false)},
                   {"IsDemotedApp", plist::Value(true)}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->name, "Bundle");
  EXPECT_EQ(full->kind, core::AppKind::system());
  EXPECT_TRUE(full->hidden);
  EXPECT_TRUE(full->placeholder);
  // The display name wins over the bundle name. The tag match is case-sensitive, so "Hidden" hides
  // nothing, and an ApplicationType without a kind of its own is kept word for word in other().
  auto bare = app({{"CFBundleIdentifier", plist::Value("a.c")},
                   {"CFBundleDisplayName", plist::Value("Shown")},
                   {"CFBundleName", plist::Value("Bundle")},
                   {"ApplicationType", plist::Value("Hidden")},
                   {"SBAppTags", plist::Value(plist::Array{plist::Value("Hidden")})}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "Shown");
  EXPECT_EQ(bare->kind, core::AppKind::other("Hidden"));
  EXPECT_FALSE(bare->hidden);
  EXPECT_FALSE(bare->placeholder);
  // With only an identifier, the name stays empty instead of borrowing the identifier, and the
  // kind becomes other("").
  auto nameless = app({{"CFBundleIdentifier", plist::Value("a.d")}});
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->name, std::nullopt);
  EXPECT_EQ(nameless->kind, core::AppKind::other(""));
}

// Builds one reply of the browse exchange. CurrentList is always set, even for no ids, while an
// empty `total` or a null `status` leaves its key out, so a case can test a missing key as well as
// its values.
plist::Dictionary chunk(std::vector<const char*> ids, std::optional<int> total, const char* status) {
  plist::Array list;
  for (const char* id : ids) list.push_back(plist::Value(plist::Dictionary{{"CFBundleIdentifier", plist::Value(id)}}));
  plist::Dictionary reply;
  reply.set("CurrentList", plist::Value(std::move(list)));
  if (total) reply.set("Total", plist::Value(*total));
  if (status) reply.set("Status", plist::Value(status));
  return reply;
}

// Total is a minimum. One record of 3 announced is an error, two of 1 are accepted, and two chunks
// of one record each meet a Total of 2. The closing reply may carry only a Status, with no list.
TEST(BrowseCollector, ReplyLoop) {
  // A status that promises more, but no CurrentList with it.
  plist::Dictionary no_list_browsing{{"Status", plist::Value("BrowsingApplications")}};
  const struct {
    const char* name;
    std::vector<plist::Value> replies;
    std::string error;  // empty: a complete list
    // Compared only when `error` is empty; the failing cases leave it at 0.
    std::size_t records;
  } cases[] = {
      {"one complete reply", {plist::Value(chunk({"a", "b"}, std::nullopt, "Complete"))}, "", 2},
      {"chunks then complete",
       {plist::Value(chunk({"a"}, 2, "BrowsingApplications")), plist::Value(chunk({"b"}, 2, "BrowsingApplications")),
        plist::Value(plist::Dictionary{{"Status", plist::Value("Complete")}})},
       "",
       2},
      {"fewer than announced",
       {plist::Value(chunk({"a"}, 3, nullptr)), plist::Value(plist::Dictionary{{"Status", plist::Value("Complete")}})},
       "the device listed 1 of the 3 installed apps it announced",
       0},
      {"more than announced accepted", {plist::Value(chunk({"a", "b"}, 1, "Complete"))}, "", 2},
      {"stops with another status",
       {plist::Value(no_list_browsing)},
       "the installed-app list stopped before it was complete (status BrowsingApplications)",
       0},
      {"stops without status",
       {plist::Value(plist::Dictionary{})},
       "the installed-app list stopped before it was complete (status none)",
       0},
      {"list not a list",
       {plist::Value(plist::Dictionary{{"CurrentList", plist::Value(1)}})},
       "CurrentList is not a list",
       0},
      {"not a dictionary",
       {plist::Value(plist::Array{})},
       "installation_proxy replied with something other than a dictionary",
       0},
      {"phone's error with description",
       {plist::Value(plist::Dictionary{{"Error", plist::Value("Busy")}, {"ErrorDescription", plist::Value("later")}})},
       "the device refused the service: listing installed apps failed (Busy: later)",
       0},
      {"phone's error alone",
       {plist::Value(plist::Dictionary{{"Error", plist::Value("Busy")}})},
       "the device refused the service: listing installed apps failed (Busy)",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrowseCollector collector;
    std::optional<DeviceError> failed;
    for (const plist::Value& reply : c.replies) {
      // The second argument is the size charged for this reply. At 100 each, the few replies of a
      // case stay below the collector's bound, which has its own test.
      auto done = collector.take(reply, 100);
      if (!done) {
        failed = done.error();
        break;
      }
      // True means the list is complete, so no further reply is read. If the replies run out
      // first, the loop just ends and finish() has to judge what was collected.
      if (*done) break;
    }
    // finish() consumes the collector and is called only if no reply failed. The table compares
    // the final error and does not tell which of the two calls raised it.
    DeviceResult<plist::Array> out =
        failed ? DeviceResult<plist::Array>(std::unexpected(*failed)) : std::move(collector).finish();
    if (c.error.empty()) {
      ASSERT_THAT(out, HasValue());
      EXPECT_EQ(out->size(), c.records);
    } else {
      EXPECT_THAT(out, FailsWith(HasSubstr(c.error)));
    }
  }
}

TEST(BrowseCollector, BoundsWhatItCollects) {
  BrowseCollector collector;
  // The bound is inclusive: a first reply of exactly max_browse_bytes still passes.
  EXPECT_THAT(collector.take(plist::Value(chunk({"a"}, std::nullopt, nullptr)), max_browse_bytes), HasValue());
  // Sizes add up across replies, so one more byte goes over, although this reply is tiny by
  // itself.
  EXPECT_THAT(collector.take(plist::Value(chunk({"b"}, std::nullopt, nullptr)), 1),
              FailsWith(HasSubstr("larger than")));
}

class AppsTest : public test_support::SessionTest {};

TEST_F(AppsTest, ListsInChunksOnANewConnectionEachTime) {
  // Splits the phone's list into chunks of five, so the result is right only if the chunks are
  // joined in order.
  home.set_browse_chunk(5);
  auto session = open();
  ASSERT_TRUE(session);
  auto apps = run(session->installed_apps());
  ASSERT_THAT(apps, HasValue());
  EXPECT_EQ(apps->size(), home.home().installed_apps.size());
  EXPECT_EQ(*apps, home.home().installed_apps);
  ASSERT_THAT(run(session->installed_apps()), HasValue());
  // Two lists, two connections: this session made no read before, so neither list found one
  // already open.
  EXPECT_EQ(home.proxy_connections(), 2u);
  const plist::Dictionary& request = home.proxy_requests().front();
  const plist::Dictionary* options = request.find_dict("ClientOptions");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->find("ShowPlaceholders")->as_bool(), true);
  std::vector<std::string> attributes;
  for (const plist::Value& a : *options->find_array("ReturnAttributes")) attributes.push_back(*a.as_string());
  // These are the fields installed_app_from_record reads. Dropping one here would not fail the
  // listing but would quietly change its result: without SBAppTags, for example, no app would
  // count as hidden.
  EXPECT_THAT(attributes, ElementsAre("CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName", "ApplicationType",
                                      "SBAppTags", "IsPlaceholder", "IsDemotedApp"));
}

// A read opens the app list's connection beside SpringBoard's; the list
// then uses it, and every later list opens its own as before.
TEST_F(AppsTest, AReadListsAppsOnTheConnectionOpenedBesideSpringBoard) {
  auto session = open();
  ASSERT_TRUE(session);
  ASSERT_THAT(run(session->icon_state()), HasValue());
  // The baseline for the counts below, taken after the read has started both services.
  const std::size_t starts = count_requests("StartService");
  EXPECT_EQ(starts, 2u);
  auto apps = run(session->installed_apps());
  ASSERT_THAT(apps, HasValue());
  EXPECT_EQ(*apps, home.home().installed_apps);
  // Unchanged, so the first list started nothing; the second one below adds exactly one.
  EXPECT_EQ(count_requests("StartService"), starts);
  ASSERT_THAT(run(session->installed_apps()), HasValue());
  EXPECT_EQ(count_requests("StartService"), starts + 1);
  EXPECT_EQ(home.proxy_connections(), 2u);
}

// A refused installation proxy fails the list, not the Home Screen read
// before it, with the phone's refusal as when the list is asked alone.
TEST_F(AppsTest, ARefusedAppListFailsOnlyTheList) {
  std::optional<phone_sim::SimService> proxy = phone.service(std::string(installation_proxy_service));
  ASSERT_TRUE(proxy);
  proxy->refusal = "Busy";
  // `proxy` is a copy, so the refusal reaches the phone only when the service is registered again
  // under its name.
  phone.add_service(std::string(installation_proxy_service), *proxy);
  // The first session asks for the list alone and supplies the error text that the second one must
  // match.
  auto alone = open();
  ASSERT_TRUE(alone);
  const auto refused = run(alone->installed_apps());
  ASSERT_FALSE(refused);

  auto session = open();
  ASSERT_TRUE(session);
  EXPECT_THAT(run(session->icon_state()), HasValue());
  // The refusal met during the read is held back until the list is asked for, and then has the
  // same text.
  EXPECT_THAT(run(session->installed_apps()), FailsWith(refused.error().text()));
  // SpringBoard stays usable on this session even after the list has failed.
  EXPECT_THAT(run(session->icon_metrics()), HasValue());
}

TEST_F(AppsTest, ListingThatNeverCompletesTimesOut) {
  // One app of five announced, and no Complete after it. The partial list is not handed out; the
  // call fails at its time limit.
  home.set_browse_replies({chunk({"a"}, 5, "BrowsingApplications")});
  auto session = open();
  ASSERT_TRUE(session);
  EXPECT_THAT(run(session->installed_apps()), FailsWith(HasSubstr("listing installed apps took longer than 30.0 s")));
}

}  // namespace
}  // namespace device::services
