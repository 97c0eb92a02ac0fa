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
#include "device/wifi/record.h"
#include "plist/codec.h"
#include "tests/app/cli/cli_program.h"
#include "tests/support/temp_folder.h"

namespace {

using cli_test::ProgramRun;
using testing::HasSubstr;

constexpr const char* udid = "00008110-000A1B2C3D4E5F60";
constexpr const char* other_udid = "00008110-0000000000000002";

nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

class WifiRecordCommands : public ::testing::Test {
protected:
  std::filesystem::path data_folder() const { return cli_test::data_folder_in(home_); }
  std::filesystem::path record_path(const std::string& id) const { return data_folder() / "wifi" / (id + ".plist"); }

  void write_record(const std::string& id, std::optional<std::string> name, bool old_key) const {
    const device::wifi::UnusableWifiRecord record{.udid = id,
                                                  .created = "2025-03-01T08:05:09Z",
                                                  .reason = "the record is incomplete",
                                                  .device_name = std::move(name),
                                                  .old_key = old_key};
    std::filesystem::create_directories(record_path(id).parent_path());
    std::ofstream(record_path(id)) << plist::write_xml(device::wifi::unusable_record_dictionary(record));
  }
  void turn_changes_on(const std::string& id) const {
    std::filesystem::create_directories(data_folder());
    std::ofstream(data_folder() / "wifi-changes.json") << "{\"" << id << "\": true}\n";
  }

  ProgramRun run(std::vector<std::string> args) const {
    cli_test::RunSetting setting;
    setting.environment = {{"HOME", home_.string()}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}};
    return cli_test::run_plinkora(args, setting);
  }

  test_support::TempFolder folder_;
  std::filesystem::path home_ = folder_.path() / "home";
};

TEST_F(WifiRecordCommands, WithoutRecordsThereIsNothingToShowOrForget) {
  const ProgramRun status = run({"wifi", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out,
            "No phone is set up for Wi-Fi on this Mac. Plug it in with a USB cable, unlock it, and run `plinkora wifi "
            "setup`.\n");
  const ProgramRun status_json = run({"--json", "wifi", "status"});
  EXPECT_EQ(status_json.exit_code, 0);
  EXPECT_EQ(status_json.out, "[]\n");

  const ProgramRun forget = run({"wifi", "forget"});
  EXPECT_EQ(forget.exit_code, 0) << forget.err;
  EXPECT_EQ(forget.out, "No Wi-Fi key to forget.\n");
  const ProgramRun forget_json = run({"--json", "wifi", "forget"});
  EXPECT_EQ(forget_json.exit_code, 0);
  nlohmann::ordered_json expected = nlohmann::ordered_json::object();
  expected["forgotten"] = nlohmann::ordered_json::array();
  expected["revoked_on_phone"] = false;
  expected["on_the_phone"] = app::wifi_reset_instructions;
  EXPECT_EQ(forget_json.out, expected.dump(2) + "\n");
}

TEST_F(WifiRecordCommands, TheDemoHasNoRecords) {
  write_record(udid, "Kitchen iPhone", false);
  const ProgramRun status = run({"--demo", "--json", "wifi", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.out, "[]\n");
  const ProgramRun forget = run({"--demo", "--json", "wifi", "forget"});
  EXPECT_EQ(forget.exit_code, 0) << forget.err;
  EXPECT_EQ(parse(forget.out)["forgotten"], nlohmann::json::array());
  EXPECT_TRUE(std::filesystem::exists(record_path(udid)));
}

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
  EXPECT_EQ(list[0]["old_key_warning"], app::wifi_old_key_warning);
}

TEST_F(WifiRecordCommands, ForgetRefusesBeforeDeletingAnything) {
  write_record(udid, "Kitchen iPhone", false);
  write_record(other_udid, std::nullopt, false);
  const ProgramRun several = run({"--json", "wifi", "forget"});
  EXPECT_EQ(several.exit_code, 2);
  EXPECT_EQ(parse(several.out)["message"], std::string("Several phones are set up for Wi-Fi. Choose one with --device "
                                                       "<udid>: ") +
                                               other_udid + ", " + udid + ".");
  // A name that reaches out of the Wi-Fi folder.
  const ProgramRun outside = run({"--json", "--device", "../wifi/" + std::string(udid), "wifi", "forget"});
  EXPECT_EQ(outside.exit_code, 2);
  EXPECT_EQ(parse(outside.out)["message"], "Not a device identifier: ../wifi/" + std::string(udid) + ".");
  EXPECT_TRUE(std::filesystem::exists(record_path(udid)));
  EXPECT_TRUE(std::filesystem::exists(record_path(other_udid)));
}

// The key store is the throwaway Secret Service of secret_service_session.sh.
TEST_F(WifiRecordCommands, SecretServiceForgetDeletesTheRecordAndTurnsChangesOff) {
  if (!std::getenv("PLINKORA_SECRET_SERVICE_TEST")) GTEST_SKIP() << "needs a Secret Service session";
  write_record(udid, "Kitchen iPhone", true);
  write_record(other_udid, std::nullopt, false);
  turn_changes_on(udid);
  const ProgramRun text = run({"--device", udid, "wifi", "forget"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, std::string("This Mac deleted its Wi-Fi key and record for ") + udid +
                          ".\n"
                          "The phone could not be told to forget this Mac from here, so it still accepts the deleted "
                          "key.\n" +
                          std::string(app::wifi_old_key_warning) + "\nTo make the phone forget it: " +
                          std::string(app::wifi_reset_instructions) +
                          "\nRun `plinkora wifi setup` with the cable to use Wi-Fi again.\n");
  EXPECT_FALSE(std::filesystem::exists(record_path(udid)));
  EXPECT_TRUE(std::filesystem::exists(record_path(other_udid)));
  EXPECT_EQ(parse(test_support::read_file(data_folder() / "wifi-changes.json")), nlohmann::json::object());

  // The one record left is the one chosen; a second forget finds nothing.
  const ProgramRun json = run({"--json", "wifi", "forget"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto view = parse(json.out);
  EXPECT_EQ(view["forgotten"], nlohmann::json::array({other_udid}));
  EXPECT_EQ(view["revoked_on_phone"], false);
  EXPECT_FALSE(view.contains("old_key_warning"));
  const ProgramRun again = run({"--device", other_udid, "wifi", "forget"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "No Wi-Fi key to forget.\n");
}

}  // namespace
