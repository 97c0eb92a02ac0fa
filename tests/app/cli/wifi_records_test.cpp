// What `wifi forget` deletes and what `wifi status` makes of each record,
// on a Wi-Fi folder with a key store in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "app/cli/wifi_forget.h"
#include "app/cli/wifi_status.h"
#include "app/cli/wifi_texts.h"
#include "app/wifi_changes.h"
#include "tests/device/wifi/record_fixture.h"

namespace {

using device::wifi::test_udid;
using testing::HasSubstr;

class WifiForget : public device::wifi::RecordFixture {
protected:
  void write_unusable(bool old_key) const {
    const device::wifi::UnusableWifiRecord record{.udid = std::string(test_udid),
                                                  .created = "2025-03-01T08:05:09Z",
                                                  .reason = "the record is incomplete",
                                                  .device_name = std::nullopt,
                                                  .old_key = old_key};
    write_file(device::wifi::unusable_record_dictionary(record));
  }
  bool has_key() const { return store_->read_key(test_udid).value().has_value(); }
};

TEST_F(WifiForget, DeletesKeyAndRecordAndSaysWhetherEitherWasThere) {
  const struct {
    const char* name;
    bool key;
    bool file;
  } cases[] = {{"both", true, true}, {"only the key", true, false}, {"only the file", false, true},
               {"neither", false, false}};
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
  EXPECT_THAT(outcome.error().message,
              testing::StartsWith("Could not delete the Wi-Fi key (cannot delete " + record_path().string() + ": "));
}

TEST_F(WifiForget, AnIdentifierThatIsNoUdidDeletesNothing) {
  // "../x" would name a file beside the Wi-Fi folder.
  const auto outside = context_.folder.parent_path() / "x.plist";
  write_bytes(outside, "keep");
  ASSERT_TRUE(store_->save_key("../x", std::vector<std::uint8_t>{1}).has_value());
  for (const char* udid : {"../x", "", "a b", "x.plist"}) {
    SCOPED_TRACE(udid);
    auto outcome = app::forget_wifi_phone(context_, udid);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, std::string("Not a device identifier: ") + udid + ".");
  }
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(store_->read_key("../x").value().has_value());
}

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
  write_bytes(context_.folder / (other + ".plist"),
              plist::write_xml(device::wifi::unusable_record_dictionary(unusable)));
  const auto records = device::wifi::read_wifi_records(context_);
  ASSERT_EQ(records.size(), 2u);
  const auto data_folder = temp_.path() / "data";
  ASSERT_TRUE(app::set_wifi_changes(data_folder, other, true).has_value());

  for (bool found : {false, true}) {
    SCOPED_TRACE(found);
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

TEST(WifiStatusView, TextAndJsonOfEachKindOfEntry) {
  const std::vector<app::WifiStatusEntry> entries{
      {.udid = "A-1", .name = "Anna's iPhone", .created_at = "2025-03-01T08:05:09Z", .on_network = true,
       .setup_needed = std::nullopt, .changes_over_wifi = true, .old_key = false},
      {.udid = "B-2", .name = std::nullopt, .created_at = "2025-04-01T00:00:00Z", .on_network = false,
       .setup_needed = std::nullopt, .changes_over_wifi = false, .old_key = false},
      {.udid = "C-3", .name = std::nullopt, .created_at = "", .on_network = false,
       .setup_needed = "the record is incomplete", .changes_over_wifi = false, .old_key = true},
  };
  const std::string off =
      "    changes over Wi-Fi: off (reading works over Wi-Fi; changes need the cable, or `plinkora wifi changes on`)\n";
  EXPECT_EQ(app::wifi_status_text(entries),
            "Anna's iPhone: on this network now\n"
            "    changes over Wi-Fi: on (new; the cable is the tested route)\n"
            "    UDID A-1, set up 2025-03-01T08:05:09Z\n"
            "iPhone or iPad: not seen on this network (check it is on the same Wi-Fi and unlock it; if it was erased "
            "or reset, run `plinkora wifi setup` with the cable)\n" +
                off +
                "    UDID B-2, set up 2025-04-01T00:00:00Z\n"
                "iPhone or iPad: Wi-Fi needs to be set up again (the record is incomplete). Plug it in, unlock it, and "
                "run `plinkora wifi setup`.\n" +
                off + "    Important: " + std::string(app::wifi_old_key_warning) +
                "\n"
                "    UDID C-3, set up \n");
  EXPECT_EQ(app::wifi_status_text({}),
            "No phone is set up for Wi-Fi on this computer. Plug it in with a USB cable, unlock it, and run "
            "`plinkora wifi setup`.\n");

  nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
    {"udid": "A-1", "name": "Anna's iPhone", "created_at": "2025-03-01T08:05:09Z", "on_network": true,
     "changes_over_wifi": true},
    {"udid": "B-2", "name": null, "created_at": "2025-04-01T00:00:00Z", "on_network": false,
     "changes_over_wifi": false},
    {"udid": "C-3", "name": null, "created_at": "", "on_network": false, "setup_needed": "the record is incomplete",
     "changes_over_wifi": false}
  ])");
  expected[2]["old_key_warning"] = app::wifi_old_key_warning;
  // Member order is part of the output, and ordered_json compares it.
  EXPECT_EQ(app::wifi_status_json(entries), expected);
  EXPECT_EQ(app::wifi_status_json({}), nlohmann::ordered_json::array());
}

}  // namespace
