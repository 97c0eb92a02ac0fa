/*
 * Checks how phones are found, chosen and listed, when a phone counts as being written, and which
 * folders the app opens with. Most tests fix the reported phones with listing(), drive one call
 * and look at its result or error. What a test puts in context.state(), such as a running pairing
 * or a write lock, and the marker file in the data folder change what device_list_view and
 * write_in_progress answer. The count in access->opened shows whether a phone was asked at all.
 * The last test leaves the fixture aside and calls open_app under a changed HOME.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/app.h"
#include "base/json_write.h"
#include "base/time.h"
#include "core/pending_write.h"
#include "core/store.h"
#include "tests/app/app_fixture.h"
#include "tests/support/matchers.h"

namespace {

using app_test::AppTest;
using core::ListedDevice;
using core::Transport;
using test_support::FailsWith;
using test_support::HasValue;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AppDevicesTest : public AppTest {};

// Read when a test runs: the demo data is not there during static initialisation.
std::string demo_phone() { return core::demo_device().udid; }

TEST_F(AppDevicesTest, SelectionWithZeroOneAndTwoPhones) {
  // A phone listed on both links counts as one, so it needs no --device. Names match by exact
  // case: "a" does not find "A". With two phones and no name, the error lists the udids to choose
  // from, with A on the cable before B although B was reported first.
  const struct {
    std::string name;
    std::vector<ListedDevice> listed;
    std::optional<std::string> requested;
    std::optional<std::string> chosen;  // else the error code
    std::string code;
    // Part of the expected message, looked at only when no phone is chosen.
    std::string message;
  } cases[] = {
      {"none", {}, std::nullopt, std::nullopt, "no_device", "No iPhone or iPad found."},
      {"one", {{"A", Transport::usb}}, std::nullopt, "A", "", ""},
      {"two",
       {{"B", Transport::network}, {"A", Transport::usb}},
       std::nullopt,
       std::nullopt,
       "bad_request",
       "Several devices are connected. Choose one with --device <udid>: A, B."},
      {"two, named", {{"A", Transport::usb}, {"B", Transport::usb}}, "B", "B", "", ""},
      {"named, missing", {{"A", Transport::usb}}, "a", std::nullopt, "no_device", "No iPhone or iPad found."},
      {"on cable and Wi-Fi", {{"A", Transport::network}, {"A", Transport::usb}}, std::nullopt, "A", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const app::AppContext context = listing(c.listed);
    auto chosen = drive(app::select_device(context, c.requested));
    if (c.chosen) {
      ASSERT_THAT(chosen, HasValue());
      EXPECT_EQ(chosen->udid, *c.chosen);
      // The one case that lists a phone on both links, where the cable has to win although the
      // network entry comes first.
      if (c.name == "on cable and Wi-Fi") {
        EXPECT_EQ(chosen->transport, Transport::usb);
      }
    } else {
      ASSERT_FALSE(chosen.has_value());
      EXPECT_EQ(chosen.error().code, c.code);
      EXPECT_THAT(chosen.error().message, ::testing::HasSubstr(c.message));
    }
  }
}

TEST_F(AppDevicesTest, AMissingNamedPhoneCarriesItsUdid) {
  const app::AppContext context = listing({{"A", Transport::usb}});
  auto chosen = drive(app::select_device(context, std::string("Z")));
  ASSERT_FALSE(chosen.has_value());
  // The udid that was asked for travels as data beside the message, so a caller need not pick it
  // out of the text.
  EXPECT_EQ(base::compact_json(*chosen.error().detail), R"({"udid":"Z"})");
  EXPECT_EQ(app::http_status_for_error(chosen.error()), 404);
  EXPECT_EQ(app::exit_code_for_error(chosen.error()), app::ExitCode::no_device);
}

TEST_F(AppDevicesTest, DiscoveryPutsTheCableFirstAndEachPhoneOnce) {
  // Five entries for four phones. U1 is reported on both links and keeps only its cable entry; the
  // phones on the cable then come before N1 and N2, although N1 was reported first.
  const app::AppContext context = listing({{"N1", Transport::network},
                                           {"U1", Transport::usb},
                                           {"U1", Transport::network},
                                           {"N2", Transport::network},
                                           {"U2", Transport::usb}});
  auto found = drive(app::connected_devices(context));
  ASSERT_THAT(found, HasValue());
  EXPECT_THAT(*found, ::testing::ElementsAre(ListedDevice{"U1", Transport::usb}, ListedDevice{"U2", Transport::usb},
                                             ListedDevice{"N1", Transport::network},
                                             ListedDevice{"N2", Transport::network}));
}

TEST_F(AppDevicesTest, AListingFailureOfTheServiceIsUsbmuxdUnavailable) {
  const app::AppContext context = listing({});
  // The listing itself fails here, not a single phone, so the whole view is an error. An empty
  // list would hide that the service could not be reached.
  access->list_error = device::DeviceError::io("connection refused");
  auto view = drive(app::device_list_view(context));
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().code, "usbmuxd_unavailable");
}

TEST_F(AppDevicesTest, WritesToAPhoneOnlyOnWiFiNeedChangesOverWiFi) {
  const app::AppContext context = listing({{"N", Transport::network}});
  // The same phone can be chosen for reading over Wi-Fi; only the choice for a write is refused.
  auto read_choice = drive(app::select_device(context, std::nullopt));
  EXPECT_THAT(read_choice, HasValue());
  auto write_choice = drive(app::select_device_for_write(context, std::nullopt));
  ASSERT_FALSE(write_choice.has_value());
  EXPECT_EQ(write_choice.error().code, "wifi_changes_off");
  EXPECT_EQ(app::exit_code_for_error(write_choice.error()), app::ExitCode::wifi_changes_off);
  // Refused before the phone is held.
  EXPECT_TRUE(context.state().writing.empty());
}

TEST_F(AppDevicesTest, TheDeviceListAsksEachPhone) {
  // GONE is listed, but no phone answers to that udid, so asking it ends in no_device.
  const app::AppContext context = listing({{demo_phone(), Transport::usb}, {"GONE", Transport::network}});
  auto view = drive(app::device_list_view(context));
  ASSERT_THAT(view, HasValue());
  // A fixed text: a new version has to change it here too.
  EXPECT_EQ(view->version, "1.0.0-rc.1");
  EXPECT_FALSE(view->demo);
  ASSERT_EQ(view->devices.size(), 2u);
  const app::DeviceEntry& ready = view->devices[0];
  EXPECT_EQ(ready.status, app::DeviceStatus::ready);
  ASSERT_TRUE(ready.info.has_value());
  EXPECT_EQ(ready.info->udid, demo_phone());
  EXPECT_FALSE(ready.error.has_value());
  EXPECT_FALSE(ready.changes_need_cable);
  // A phone that fails gets an entry with its own error; the view still succeeds and the other
  // phone keeps its info.
  const app::DeviceEntry& gone = view->devices[1];
  EXPECT_EQ(gone.status, app::DeviceStatus::error);
  EXPECT_EQ(gone.error, device::DeviceError::no_device());
  // True for a phone reached over the network alone, false for the one on the cable above.
  EXPECT_TRUE(gone.changes_need_cable);
}

TEST_F(AppDevicesTest, ALockedPhoneAndARunningPairing) {
  const app::AppContext context = listing({{demo_phone(), Transport::usb}});
  // The lock on the fake's state is a temporary that ends with this statement, so it is not held
  // while the view asks the phone.
  core::lock_fake_state(*phone)->locked = true;
  auto view = drive(app::device_list_view(context));
  ASSERT_THAT(view, HasValue());
  EXPECT_EQ(view->devices.at(0).status, app::DeviceStatus::locked);

  // The phone is still locked, yet the running pairing decides the status.
  context.state().pairings[demo_phone()].running = true;
  // Read after the first view, which did ask the phone. The count must not move during the second,
  // so that entry comes from the pairing state alone.
  const int opened = access->opened;
  view = drive(app::device_list_view(context));
  ASSERT_THAT(view, HasValue());
  EXPECT_EQ(view->devices.at(0).status, app::DeviceStatus::trust_pending);
  EXPECT_FALSE(view->devices.at(0).info.has_value());
  EXPECT_EQ(access->opened, opened);
}

TEST_F(AppDevicesTest, WhileAPhoneIsWrittenItsLastEntryIsShownWithoutAsking) {
  const app::AppContext context = listing({{demo_phone(), Transport::usb}, {"OTHER", Transport::usb}});
  // The guard is a local of the test, so OTHER stays held through both views and is never asked.
  auto guard = app::acquire_write_lock(context, "OTHER");
  ASSERT_THAT(guard, HasValue());
  // Nothing remembered of OTHER: ready, without info.
  auto view = drive(app::device_list_view(context));
  ASSERT_THAT(view, HasValue());
  EXPECT_EQ(view->devices.at(1).status, app::DeviceStatus::ready);
  EXPECT_TRUE(view->devices.at(1).writing);
  EXPECT_FALSE(view->devices.at(1).info.has_value());

  // The first view asked the demo phone and remembered its info. From here on both phones are
  // held, so the next view may open neither.
  const int opened = access->opened;
  auto guard2 = app::acquire_write_lock(context, demo_phone());
  ASSERT_THAT(guard2, HasValue());
  view = drive(app::device_list_view(context));
  ASSERT_THAT(view, HasValue());
  EXPECT_EQ(access->opened, opened);
  EXPECT_TRUE(view->devices.at(0).writing);
  ASSERT_TRUE(view->devices.at(0).info.has_value());  // remembered from the first view
  EXPECT_EQ(view->devices.at(0).info->udid, demo_phone());
}

// A marker counts as a write in progress only if its start time can be read, lies in the past and
// is recent enough, and if its kind is not "ignored".
TEST_F(AppDevicesTest, AnotherProcessesMarkerCountsOnlyWhileYoungAndNotIgnored) {
  const app::AppContext context = listing({{demo_phone(), Transport::usb}});
  // Cut to whole seconds, the precision of the times in the markers.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Ten seconds is within both results of LongestWriteTime below, 34 for the demo and 70 for a
  // real phone; seventy is within neither. A start one hour ahead is refused as well, or a wrong
  // clock could block the phone for that long.
  const struct {
    std::string name;
    std::string started_at;
    std::string kind;
    bool writing;
  } cases[] = {
      {"ten seconds ago", base::format_utc(now - std::chrono::seconds(10)), "apply", true},
      {"ignored", base::format_utc(now - std::chrono::seconds(10)), "ignored", false},
      {"unreadable time", "yesterday", "apply", false},
      {"as old as the longest write", base::format_utc(now - std::chrono::seconds(70)), "apply", false},
      {"in the future", base::format_utc(now + std::chrono::hours(1)), "restore", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The udid is the same each time, so each case replaces the marker of the one before.
    core::PendingWrite marker{demo_phone(), c.started_at, c.kind, "/x.plist", "a", "b"};
    ASSERT_THAT(core::write_pending_write(context.data_folder(), marker), HasValue());
    EXPECT_EQ(app::write_in_progress(context, demo_phone()), c.writing);
  }
  // With the marker gone the answer is no, whatever the last case left.
  ASSERT_THAT(core::remove_pending_write(context.data_folder(), demo_phone()), HasValue());
  EXPECT_FALSE(app::write_in_progress(context, demo_phone()));
}

TEST_F(AppDevicesTest, AMarkerMadeOutsideTheStoreIsSeenAtTheNextCheck) {
  const app::AppContext context = listing({{demo_phone(), Transport::usb}});
  // Asked before the file exists, so that an answer kept from this call would show up as a failure
  // below.
  EXPECT_FALSE(app::write_in_progress(context, demo_phone()));
  // The store gives the path, so the file written by hand lies exactly where the check looks.
  const auto path = core::pending_write_path(context.data_folder(), demo_phone());
  ASSERT_THAT(path, HasValue());
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Written as another process's write would leave it, past this process's store.
  std::ofstream(*path, std::ios::binary) << R"({"udid":")" << demo_phone() << R"(","started_at":")"
                                         << base::format_utc(now - std::chrono::seconds(10))
                                         << R"(","kind":"apply","backup":"/x.plist","before":"a","target":"b"})";
  // The stream above was a temporary, so the file is closed and complete by now.
  EXPECT_TRUE(app::write_in_progress(context, demo_phone()));
  // Removed without the store as well; the next check has to notice this too.
  std::filesystem::remove(*path);
  EXPECT_FALSE(app::write_in_progress(context, demo_phone()));
}

TEST_F(AppDevicesTest, LongestWriteTime) {
  // Demo: 2 × 5 + 2 × 2 + 2 × 4 + 12 = 34 s.
  EXPECT_EQ(app::longest_write_time(listing({})), std::chrono::seconds(34));
  // No phone is needed: the time follows from the source and the settings, so an access that finds
  // no phone will do.
  const app::AppContext real(app::DeviceSource::real(app::make_no_phone_access()), folder.path(),
                             core::EngineSettings::defaults(), blocking_pool.get_executor());
  EXPECT_EQ(app::longest_write_time(real), std::chrono::seconds(70));
}

TEST_F(AppDevicesTest, WithoutTheUsbAccessThereIsNoPhone) {
  // A build without USB access gives the same no_device error as an empty listing, so callers need
  // no separate case for it.
  const app::AppContext real(app::DeviceSource::real(app::make_no_phone_access()), folder.path(),
                             core::EngineSettings::defaults(), blocking_pool.get_executor(), nullptr, clock);
  auto read = drive(app::read_layout_view(real, std::nullopt));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, "no_device");
  EXPECT_EQ(app::exit_code_for_error(read.error()), app::ExitCode::no_device);
}

TEST_F(AppDevicesTest, TheDemoListsItsPhone) {
  const app::AppContext context = demo();
  auto view = drive(app::device_list_view(context));
  ASSERT_THAT(view, HasValue());
  EXPECT_TRUE(view->demo);
  ASSERT_EQ(view->devices.size(), 1u);
  // The one entry has to be the phone that the demo's other calls use.
  EXPECT_EQ(view->devices[0].udid, demo_udid(context));
  EXPECT_TRUE(view->warnings.empty());
}

}  // namespace

namespace {

// Sets HOME for one test and puts it back.
class HomeFolder {
public:
  // A null value means that HOME is removed, not set to an empty text.
  explicit HomeFolder(const char* value) {
    // Copied into a string at once, because the pointer from getenv may not survive the setenv
    // below.
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value)
      ::setenv("HOME", value, 1);
    else
      ::unsetenv("HOME");
  }
  // Puts HOME back also when an ASSERT leaves the test early. The variable belongs to the whole
  // process, so nothing else may rely on it while this object lives.
  ~HomeFolder() {
    if (old_)
      ::setenv("HOME", old_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

private:
  // Empty when HOME was not set before, which the destructor must tell apart from a HOME set to an
  // empty text.
  std::optional<std::string> old_;
};

TEST(AppOpen, TheDataFolderIsUnderTheHomeFolder) {
  // Stands for the runtime's pool; it outlives the contexts.
  boost::asio::thread_pool pool(1);
  test_support::TempFolder home;
  {
    // Lives to the end of the block, so store_root() and cache_root() below are asked under the
    // same HOME as open_app.
    HomeFolder set(home.path().c_str());
    auto context = app::open_app(pool.get_executor());
    ASSERT_THAT(context, HasValue());
    EXPECT_TRUE(context->blocking() == pool.get_executor());
    // The platform's folders for that home (their rules: the store's tests).
    EXPECT_EQ(std::optional(context->data_folder()), core::store_root());
    // The root functions may find no folder and return an optional, so the context's path is
    // wrapped to compare the two.
    EXPECT_EQ(std::optional(context->cache_folder()), core::cache_root());
    EXPECT_FALSE(context->demo());
    EXPECT_EQ(context->settings(), core::EngineSettings::defaults());
  }
  {
    // The first HomeFolder has already put the old value back when this one saves it. Without
    // HOME, open_app has to fail with a storage error instead of choosing some other folder.
    HomeFolder unset(nullptr);
    auto context = app::open_app(pool.get_executor());
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error().code, "storage");
    EXPECT_EQ(context.error().message, "Could not find your home folder, so there is nowhere to keep backups.");
  }
}

}  // namespace
