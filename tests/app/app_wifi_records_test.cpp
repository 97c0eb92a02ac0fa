// What `wifi forget` deletes and what `wifi status` makes of each record,
// on a Wi-Fi folder with a key store in memory; and the two services over an
// application context holding those records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/wifi_changes.h"
#include "app/wifi_forget.h"
#include "app/wifi_status.h"
#include "tests/device/wifi/record_fixture.h"
#include "tests/support/drive.h"

namespace {

using device::wifi::test_udid;
using testing::HasSubstr;

// Tests on this fixture call app::forget_wifi_phone with the Wi-Fi context alone, so what they
// observe comes from the key store and the record file, not from the application's data folder.
class WifiForget : public device::wifi::RecordFixture {
protected:
  // Writes a record for the test phone that parses but cannot be used. The caller chooses just the
  // old_key mark, since that is the field forgetting has to carry into its outcome.
  void write_unusable(bool old_key) const {
    const device::wifi::UnusableWifiRecord record{.udid = std::string(test_udid),
                                                  .created = "2025-03-01T08:05:09Z",
                                                  .reason = "the record is incomplete",
                                                  .device_name = std::nullopt,
                                                  .old_key = old_key};
    write_file(device::wifi::unusable_record_dictionary(record));
  }
  // read_key gives a result holding an optional: the outer value() throws when the read itself
  // failed, so a broken store is not mistaken for a deleted key.
  bool has_key() const { return store_->read_key(test_udid).value().has_value(); }
};

TEST_F(WifiForget, DeletesKeyAndRecordAndSaysWhetherEitherWasThere) {
  // Key and record are deleted independently, and either one counts as forgotten. With neither
  // present the call still succeeds and reports forgotten as false, so forgetting twice is not an
  // error.
  const struct {
    const char* name;
    bool key;
    bool file;
  } cases[] = {{"both", true, true}, {"only the key", true, false}, {"only the file", false, true},
               {"neither", false, false}};
  // The cases share one store and one folder. "only the key" has no file because the call in
  // "both" removed it, so the checks at the end of a pass also guarantee a clean start for the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.key) put_key(plist::Value(good_key()));
    if (c.file) write_file(good_file());
    auto outcome = app::forget_wifi_phone(context_, test_udid);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->forgotten, c.key || c.file);
    EXPECT_FALSE(outcome->old_key);
    EXPECT_FALSE(has_key());
    EXPECT_FALSE(std::filesystem::exists(record_path()));
  }
}

TEST_F(WifiForget, ReportsTheOldKeyMark) {
  // No key is stored here, so forgotten comes from the record file alone. The mark lives in that
  // file, which means it has to be read before the file is deleted to reach the outcome.
  for (bool old_key : {false, true}) {
    SCOPED_TRACE(old_key);
    write_unusable(old_key);
    auto outcome = app::forget_wifi_phone(context_, test_udid);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->forgotten);
    EXPECT_EQ(outcome->old_key, old_key);
  }
}

TEST_F(WifiForget, AKeyThatCannotBeDeletedKeepsTheRecord) {
  put_key(plist::Value(good_key()));
  write_file(good_file());
  // Makes the store refuse deletion with this text, which the error then quotes in parentheses.
  // The key has to go before the record: in the other order this failure would leave a stored key
  // with no record pointing to it.
  store_->delete_failure = "the keyring is locked";
  auto outcome = app::forget_wifi_phone(context_, test_udid);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "storage");
  EXPECT_EQ(app::exit_code_for_error(outcome.error()), app::ExitCode::failure);
  EXPECT_EQ(outcome.error().message, "Could not delete the Wi-Fi key (the keyring is locked).");
  EXPECT_TRUE(std::filesystem::exists(record_path()));
}

TEST_F(WifiForget, ARecordThatCannotBeDeletedNamesItsFile) {
  // A folder in the record's place that holds something cannot be removed.
  std::filesystem::create_directories(record_path() / "inside");
  auto outcome = app::forget_wifi_phone(context_, test_udid);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "storage");
  // Just the start of the message is compared, because what follows the path is the reason given
  // by the system and its wording differs between platforms.
  EXPECT_THAT(outcome.error().message,
              testing::StartsWith("Could not delete the Wi-Fi key (cannot delete " + record_path().string() + ": "));
}

TEST_F(WifiForget, AnIdentifierThatIsNoUdidDeletesNothing) {
  // "../x" would name a file beside the Wi-Fi folder.
  const auto outside = context_.folder.parent_path() / "x.plist";
  write_bytes(outside, "keep");
  // Stores a key under the bad name as well, so a call that skipped the check would lose a file or
  // a key that the end of the test looks for.
  ASSERT_TRUE(store_->save_key("../x", std::vector<std::uint8_t>{1}).has_value());
  // The refused shapes are a path, an empty string, a space and a dot. The message repeats the
  // input unchanged, so the empty one reads "Not a device identifier: ." with nothing before the
  // full stop.
  for (const char* udid : {"../x", "", "a b", "x.plist"}) {
    SCOPED_TRACE(udid);
    auto outcome = app::forget_wifi_phone(context_, udid);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, std::string("Not a device identifier: ") + udid + ".");
  }
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(store_->read_key("../x").value().has_value());
}

// These tests hand the set of answering phones to app::wifi_status_entries directly, so no browse
// takes place.
class WifiStatusEntries : public device::wifi::RecordFixture {};

TEST_F(WifiStatusEntries, UsableRecordsAreOnTheNetworkWhenFoundUnusableOnesNever) {
  put_key(plist::Value(good_key()));
  write_file(good_file());
  const std::string other = "00008110-0000000000000002";
  const device::wifi::UnusableWifiRecord unusable{.udid = other,
                                                  .created = "2024-01-02T03:04:05Z",
                                                  .reason = "the record is incomplete",
                                                  .device_name = std::nullopt,
                                                  .old_key = true};
  // A record's file is named after its udid, so this one sits beside the test phone's record
  // instead of replacing it.
  write_bytes(context_.folder / (other + ".plist"),
              plist::write_xml(device::wifi::unusable_record_dictionary(unusable)));
  const auto records = device::wifi::read_wifi_records(context_);
  ASSERT_EQ(records.size(), 2u);
  const auto data_folder = temp_.path() / "data";
  // Changes are turned on for the unusable record and left alone for the usable one. The entries
  // must then differ, which shows that the setting is looked up by udid and does not depend on
  // whether the record works.
  ASSERT_TRUE(app::set_wifi_changes(data_folder, other, true).has_value());

  for (bool found : {false, true}) {
    SCOPED_TRACE(found);
    // The unusable phone is in the answering set in both passes. Its on_network therefore stays
    // false because of its record, not because it failed to answer.
    std::set<std::string> answered{other};
    if (found) answered.insert(std::string(test_udid));
    const auto entries = app::wifi_status_entries(records, answered, data_folder);
    ASSERT_EQ(entries.size(), 2u);
    // Sorted by udid: the unusable record comes first.
    EXPECT_EQ(entries[0].udid, other);
    EXPECT_FALSE(entries[0].on_network);
    EXPECT_EQ(entries[0].setup_needed, "the record is incomplete");
    EXPECT_TRUE(entries[0].old_key);
    EXPECT_TRUE(entries[0].changes_over_wifi);
    EXPECT_EQ(entries[0].name, std::nullopt);
    EXPECT_EQ(entries[1].udid, test_udid);
    EXPECT_EQ(entries[1].name, "Anna's iPhone");
    EXPECT_EQ(entries[1].created_at, "2025-03-01T08:05:09Z");
    EXPECT_EQ(entries[1].on_network, found);
    EXPECT_EQ(entries[1].setup_needed, std::nullopt);
    EXPECT_FALSE(entries[1].changes_over_wifi);
  }
}

// An application context over the fixture's Wi-Fi records, whose browse
// answers the udids in `answering`.
class WifiRecordServices : public device::wifi::RecordFixture {
protected:
  // Builds a new context at each call, while the records, the data folder and the browse count
  // stay in the fixture and carry over. The discover callback captures this, so a context must not
  // outlive the test.
  app::AppContext context() {
    app::DeviceSource::WifiRecords records{.context = context_, .discover = [this](core::Duration) {
                                             return browse();
                                           }};
    app::DeviceSource source = app::DeviceSource::real(app::make_no_phone_access()).with_wifi_records(records);
    return app::AppContext(std::move(source), data_folder_, core::EngineSettings::demo(), pool_.get_executor());
  }
  // The body of an awaitable runs when it is awaited, not when browse() is called, so the counter
  // counts browses that really started.
  boost::asio::awaitable<device::DeviceResult<std::vector<std::string>>> browse() {
    ++browses_;
    co_return answering_;
  }
  void write_other(const std::string& udid) const {
    const device::wifi::UnusableWifiRecord record{.udid = udid,
                                                  .created = "2024-01-02T03:04:05Z",
                                                  .reason = "the record is incomplete",
                                                  .device_name = std::nullopt,
                                                  .old_key = false};
    write_bytes(context_.folder / (udid + ".plist"),
                plist::write_xml(device::wifi::unusable_record_dictionary(record)));
  }

  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{1};
  // temp_ belongs to the base class and is constructed before this initializer runs.
  std::filesystem::path data_folder_ = temp_.path() / "data";
  std::vector<std::string> answering_;
  int browses_ = 0;
};

TEST_F(WifiRecordServices, ForgetTakesTheOnlyRecordAndTurnsChangesOff) {
  put_key(plist::Value(good_key()));
  write_file(good_file());
  // Changes are switched on first so that the check below can see forgetting switch them off. The
  // setting is kept by udid in the data folder, apart from the record, and would otherwise still
  // apply if the phone were set up again.
  ASSERT_TRUE(app::set_wifi_changes(data_folder_, test_udid, true).has_value());
  auto done = app::forget_wifi(context(), std::nullopt);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(done->forgotten, std::vector<std::string>{std::string(test_udid)});
  EXPECT_FALSE(done->old_key);
  EXPECT_FALSE(store_->read_key(test_udid).value().has_value());
  EXPECT_FALSE(std::filesystem::exists(record_path()));
  EXPECT_FALSE(app::wifi_changes_on(data_folder_, test_udid));

  auto again = app::forget_wifi(context(), std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->forgotten.empty()) << "no record left: nothing to forget";
}

TEST_F(WifiRecordServices, ForgetAmongSeveralRecordsNeedsTheUdid) {
  const std::string other = "00008110-0000000000000002";
  write_file(good_file());
  write_other(other);
  auto refused = app::forget_wifi(context(), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "bad_request");
  // The refusal lists the candidates in udid order, so the caller can pick one. Nothing may be
  // deleted before this point, as the next check confirms.
  EXPECT_THAT(refused.error().message, HasSubstr(other + ", " + std::string(test_udid)));
  EXPECT_TRUE(std::filesystem::exists(record_path()));

  // Naming a udid settles the choice and leaves the other record alone. This phone has a record
  // but no stored key, which is enough to count as forgotten.
  auto named = app::forget_wifi(context(), other);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->forgotten, std::vector<std::string>{other});
  EXPECT_TRUE(std::filesystem::exists(record_path()));
}

TEST_F(WifiRecordServices, StatusBrowsesOnlyForUsableRecords) {
  const std::string other = "00008110-0000000000000002";
  write_other(other);
  // An unusable record can never be on the network, so with no usable one the browse is skipped
  // and the entry is still listed.
  auto unusable_only = test_support::run_until_done(io_, app::wifi_status(context()));
  ASSERT_EQ(unusable_only.size(), 1u);
  EXPECT_EQ(browses_, 0) << "nothing to look for";

  put_key(plist::Value(good_key()));
  write_file(good_file());
  // From here one of the two records is usable and its phone answers. The count goes from 0 to 1:
  // a single browse serves the whole status call.
  answering_ = {std::string(test_udid)};
  auto entries = test_support::run_until_done(io_, app::wifi_status(context()));
  EXPECT_EQ(browses_, 1);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].on_network);
  EXPECT_EQ(entries[1].udid, test_udid);
  EXPECT_TRUE(entries[1].on_network);
}

}  // namespace
