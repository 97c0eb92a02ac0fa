// `plinkora wifi status` and `wifi forget` run as the program on a home
// folder of the test's own, with record files written as set-up leaves them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli/wifi_texts.h"
#include "device/wifi/key_store.h"
#include "device/wifi/record.h"
#include "plist/codec.h"
#include "tests/app/cli/cli_program.h"
#include "tests/app/cli/sim_phone_process.h"
#include "tests/support/temp_folder.h"

namespace {

using cli_test::ProgramRun;
using testing::HasSubstr;

// Runs the status, forget and devices commands as a program on a home folder that the test fills
// with hand-written records, so that most cases need neither a phone nor a key store. A test
// writes records and perhaps the setting for changes, calls run(), then checks the exit code, the
// output and which files remain. Records come in two kinds: ones that cannot be used, which show a
// reason, and usable ones, whose key has to be asked of the key store. Only the test that deletes
// records needs a Secret Service session.
constexpr const char* udid = "00008110-000A1B2C3D4E5F60";
// Sorts before udid as a string, and the list of phones in the forget error is expected in that
// order.
constexpr const char* other_udid = "00008110-0000000000000002";

// Throws on text that is not JSON, which fails the calling test.
nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

// Each test gets its own empty home folder, so no record carries over from one test to the next.
class WifiRecordCommands : public ::testing::Test {
protected:
  // Derived from home_, the same folder that run() passes as HOME; the files written here are
  // found by the program only while the two agree.
  std::filesystem::path data_folder() const { return cli_test::data_folder_in(home_); }
  std::filesystem::path record_path(const std::string& id) const { return data_folder() / "wifi" / (id + ".plist"); }

  // Writes a record that is already marked unusable, with its reason stored in it. With no name
  // given, status falls back to "iPhone or iPad"; old_key is what brings out the warning about the
  // old key.
  void write_record(const std::string& id, std::optional<std::string> name, bool old_key) const {
    const device::wifi::UnusableWifiRecord record{.udid = id,
                                                  .created = "2025-03-01T08:05:09Z",
                                                  .reason = "the record is incomplete",
                                                  .device_name = std::move(name),
                                                  .old_key = old_key};
    // The Wi-Fi folder does not exist in a fresh home, and an ofstream does not create folders:
    // without this the write would fail silently.
    std::filesystem::create_directories(record_path(id).parent_path());
    std::ofstream(record_path(id)) << plist::write_xml(device::wifi::unusable_record_dictionary(record));
  }
  // Replaces the whole settings file, so a second call would drop the phone that the first one
  // turned on.
  void turn_changes_on(const std::string& id) const {
    std::filesystem::create_directories(data_folder());
    std::ofstream(data_folder() / "wifi-changes.json") << "{\"" << id << "\": true}\n";
  }

  // A record as set-up leaves it; its key is in the key store, if anywhere.
  void write_usable_record(const std::string& id, const std::string& name) const {
    // The identifiers and key bytes are fillers: the record only has to be read as complete, and
    // no test here connects to a phone with it.
    device::wifi::WifiRecordFields fields{.udid = id,
                                          .device_name = name,
                                          .created = "2025-03-01T08:05:09Z",
                                          .rsd_host_uuid = "8D3A1C52-6E0B-4F7A-9C21-3B5D7E9F0A14",
                                          .host_identifier = "1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9",
                                          .host_public_key = {},
                                          .phone_identifier = "SIM-PHONE",
                                          .phone_public_key = {}};
    fields.phone_public_key.fill(0x11);
    std::filesystem::create_directories(record_path(id).parent_path());
    const auto bytes = device::wifi::encode_wifi_record(device::wifi::usable_record_dictionary(fields));
    // A failed ASSERT returns from this helper only. The calling test is marked failed but goes
    // on, without a record file.
    ASSERT_TRUE(bytes.has_value());
    std::ofstream(record_path(id), std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                           static_cast<std::streamsize>(bytes->size()));
  }

  // Runs the program with its home in the temporary folder, so that it neither reads nor deletes
  // the records of the person running the tests. Entries in more are added after these.
  ProgramRun run(std::vector<std::string> args,
                 std::vector<std::pair<std::string, std::optional<std::string>>> more = {}) const {
    cli_test::RunSetting setting;
    // The two XDG variables are given no value because one set on the machine could lead the
    // program to a data or cache folder outside HOME.
    setting.environment = {{"HOME", home_.string()}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}};
    setting.environment.insert(setting.environment.end(), more.begin(), more.end());
    return cli_test::run_plinkora(args, setting);
  }

  test_support::TempFolder folder_;
  // Initialised from folder_, so it has to stay declared after it.
  std::filesystem::path home_ = folder_.path() / "home";
};

// Having nothing to show or forget is a success, exit code 0, in text and in JSON, so a script can
// run forget without checking first.
TEST_F(WifiRecordCommands, WithoutRecordsThereIsNothingToShowOrForget) {
  const ProgramRun status = run({"wifi", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out,
            "No phone is set up for Wi-Fi on this computer. Plug it in with a USB cable, unlock it, and run "
            "`plinkora wifi setup`.\n");
  const ProgramRun status_json = run({"--json", "wifi", "status"});
  EXPECT_EQ(status_json.exit_code, 0);
  EXPECT_EQ(status_json.out, "[]\n");

  const ProgramRun forget = run({"wifi", "forget"});
  EXPECT_EQ(forget.exit_code, 0) << forget.err;
  EXPECT_EQ(forget.out, "No Wi-Fi key to forget.\n");
  const ProgramRun forget_json = run({"--json", "wifi", "forget"});
  EXPECT_EQ(forget_json.exit_code, 0);
  // The output is compared as text, so the members must be added in the order the program prints
  // them, with an indent of two spaces and one newline at the end.
  nlohmann::ordered_json expected = nlohmann::ordered_json::object();
  expected["forgotten"] = nlohmann::ordered_json::array();
  expected["revoked_on_phone"] = false;
  expected["on_the_phone"] = app::wifi_reset_instructions;
  EXPECT_EQ(forget_json.out, expected.dump(2) + "\n");
}

// A real record is put in place first, so the empty answers show that the demo ignores it rather
// than that there was none.
TEST_F(WifiRecordCommands, TheDemoHasNoRecords) {
  write_record(udid, "Kitchen iPhone", false);
  const ProgramRun status = run({"--demo", "--json", "wifi", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out, "[]\n");
  const ProgramRun forget = run({"--demo", "--json", "wifi", "forget"});
  EXPECT_EQ(forget.exit_code, 0) << forget.err;
  EXPECT_EQ(parse(forget.out)["forgotten"], nlohmann::json::array());
  // The demo's forget reported success above; the file must still be there.
  EXPECT_TRUE(std::filesystem::exists(record_path(udid)));
}

// Combines the three things an entry can carry besides its state: a reason for a new set-up,
// changes turned on, and an old key. The setting is shown although the record cannot be used,
// since it is kept in a file of its own.
TEST_F(WifiRecordCommands, ARecordThatCannotBeUsedShowsWhyAndItsSetting) {
  write_record(udid, std::nullopt, true);
  turn_changes_on(udid);
  const ProgramRun text = run({"wifi", "status"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, std::string("iPhone or iPad: Wi-Fi needs to be set up again (the record is incomplete). Plug "
                                  "it in, unlock it, and run `plinkora wifi setup`.\n"
                                  "    changes over Wi-Fi: on (new; the cable is the tested route)\n"
                                  "    Important: ") +
                          std::string(app::wifi_old_key_warning) + "\n    UDID " + udid +
                          ", set up 2025-03-01T08:05:09Z\n");
  const ProgramRun json = run({"--json", "wifi", "status"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  const auto list = parse(json.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0]["name"].is_null());
  EXPECT_EQ(list[0]["on_network"], false);
  EXPECT_EQ(list[0]["setup_needed"], "the record is incomplete");
  EXPECT_EQ(list[0]["changes_over_wifi"], true);
  // JSON carries the same warning text as the plain output, in a member that is present only for a
  // record with an old key.
  EXPECT_EQ(list[0]["old_key_warning"], app::wifi_old_key_warning);
}

// With the record present but no key store to ask (no session bus, as over
// SSH), the phone is still set up: listed with the key store's reason, and
// never told to set Wi-Fi up again.
TEST_F(WifiRecordCommands, AnUnreachableKeyStoreListsThePhoneWithItsReason) {
  write_usable_record(udid, "Kitchen iPhone");
  const std::vector<std::pair<std::string, std::optional<std::string>>> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_.path() / "no-bus").string()},
      {"DISPLAY", std::nullopt}};
  // Ends at the open bracket because the cause that follows comes from the failed connection and
  // is not pinned. The same start is then looked for in the text, in the JSON and in the device
  // list.
  const std::string reason_start = "Kitchen iPhone is set up for Wi-Fi, but its Wi-Fi key cannot be read from " +
                                   std::string(device::wifi::key_store_name()) + " now (";

  const ProgramRun text = run({"wifi", "status"}, no_bus);
  // A key store that cannot be reached does not make status fail: the exit code stays 0 and the
  // reason is part of the answer.
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_THAT(text.out, testing::StartsWith("Kitchen iPhone: set up, but not looked for on the network: " + reason_start));
  EXPECT_THAT(text.out, HasSubstr(std::string(device::wifi::key_store_advice())));
  EXPECT_THAT(text.out, testing::Not(HasSubstr("No phone is set up")));
  EXPECT_THAT(text.out, testing::Not(HasSubstr("run `plinkora wifi setup`")));

  const ProgramRun json = run({"--json", "wifi", "status"}, no_bus);
  EXPECT_EQ(json.exit_code, 0) << json.err;
  const auto list = parse(json.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["udid"], udid);
  EXPECT_EQ(list[0]["name"], "Kitchen iPhone");
  EXPECT_EQ(list[0]["on_network"], false);
  // The record itself is sound, so setup_needed must be absent. The reason goes into warnings
  // instead, which keeps a passing trouble apart from one that needs the cable.
  EXPECT_FALSE(list[0].contains("setup_needed"));
  ASSERT_EQ(list[0]["warnings"].size(), 1u);
  EXPECT_THAT(list[0]["warnings"][0].get<std::string>(), testing::StartsWith(reason_start));

  // The device list, with no phone on the cable, carries the same reason
  // under its warnings, and does not send the person to set Wi-Fi up.
  const cli_test::SimPhone no_phones(folder_.path(), {});
  const ProgramRun devices_text = run({"devices"}, no_bus);
  EXPECT_EQ(devices_text.exit_code, 5) << devices_text.out << devices_text.err;  // no phone listed
  EXPECT_THAT(devices_text.out, HasSubstr("Note: " + reason_start));
  EXPECT_THAT(devices_text.out, testing::Not(HasSubstr("run `plinkora wifi setup`")));
  const ProgramRun devices = run({"--json", "devices"}, no_bus);
  const auto state = parse(devices.out);
  ASSERT_TRUE(state.contains("warnings")) << devices.out;
  bool named = false;
  // Searches all the warnings, since the device list may hold others and their order is not fixed
  // here.
  for (const auto& warning : state["warnings"]) named = named || warning.get<std::string>().starts_with(reason_start);
  EXPECT_TRUE(named) << devices.out;
  // Neither status nor devices may delete a record because its key could not be read.
  EXPECT_EQ(std::filesystem::exists(record_path(udid)), true);
}

TEST_F(WifiRecordCommands, ForgetRefusesBeforeDeletingAnything) {
  write_record(udid, "Kitchen iPhone", false);
  write_record(other_udid, std::nullopt, false);
  const ProgramRun several = run({"--json", "wifi", "forget"});
  // With two records and no --device, forget does not pick one itself; it exits with 2 and lists
  // the choices.
  EXPECT_EQ(several.exit_code, 2);
  // The expected list starts with other_udid although it was written second, so it does not follow
  // the order of writing.
  EXPECT_EQ(parse(several.out)["message"], std::string("Several phones are set up for Wi-Fi. Choose one with --device "
                                                       "<udid>: ") +
                                               other_udid + ", " + udid + ".");
  // A name that reaches out of the Wi-Fi folder.
  const ProgramRun outside = run({"--json", "--device", "../wifi/" + std::string(udid), "wifi", "forget"});
  EXPECT_EQ(outside.exit_code, 2);
  // Joined to the Wi-Fi folder, this name would lead back to wifi/<udid>.plist, a record that does
  // exist. The refusal therefore has to come from the form of the identifier, not from a file that
  // was not found.
  EXPECT_EQ(parse(outside.out)["message"], "Not a device identifier: ../wifi/" + std::string(udid) + ".");
  // Both refusals must leave both records in place.
  EXPECT_TRUE(std::filesystem::exists(record_path(udid)));
  EXPECT_TRUE(std::filesystem::exists(record_path(other_udid)));
}

// The key store is the throwaway Secret Service of secret_service_session.sh.
TEST_F(WifiRecordCommands, SecretServiceForgetDeletesTheRecordAndTurnsChangesOff) {
  if (!std::getenv("PLINKORA_SECRET_SERVICE_TEST")) GTEST_SKIP() << "needs a Secret Service session";
  // Only this record has an old key, so the warning is expected in the first forget and must be
  // missing from the second.
  write_record(udid, "Kitchen iPhone", true);
  write_record(other_udid, std::nullopt, false);
  turn_changes_on(udid);
  const ProgramRun text = run({"--device", udid, "wifi", "forget"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, std::string("This computer deleted its Wi-Fi key and record for ") + udid +
                          ".\n"
                          "The phone could not be told to forget this computer from here, so it still accepts the deleted "
                          "key.\n" +
                          std::string(app::wifi_old_key_warning) + "\nTo make the phone forget it: " +
                          std::string(app::wifi_reset_instructions) +
                          "\nRun `plinkora wifi setup` with the cable to use Wi-Fi again.\n");
  EXPECT_FALSE(std::filesystem::exists(record_path(udid)));
  // Forgetting one phone must not touch the record of another.
  EXPECT_TRUE(std::filesystem::exists(record_path(other_udid)));
  // The phone's entry is removed from the settings file while the file stays, as an empty object.
  // Left behind, the entry would turn changes on again at the next set-up.
  EXPECT_EQ(parse(test_support::read_file(data_folder() / "wifi-changes.json")), nlohmann::json::object());

  // The one record left is the one chosen; a second forget finds nothing.
  const ProgramRun json = run({"--json", "wifi", "forget"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto view = parse(json.out);
  EXPECT_EQ(view["forgotten"], nlohmann::json::array({other_udid}));
  // Deleting the key here does not reach the phone, so the answer says that nothing was revoked
  // there.
  EXPECT_EQ(view["revoked_on_phone"], false);
  EXPECT_FALSE(view.contains("old_key_warning"));
  const ProgramRun again = run({"--device", other_udid, "wifi", "forget"});
  // Naming a phone whose record is already gone is not an error, so forget can be repeated.
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "No Wi-Fi key to forget.\n");
}

}  // namespace
