/*
 * Checks the switch that allows changes over Wi-Fi for a phone, and how a phone is chosen when a
 * command may or may not name one. The switch is stored as a JSON object of booleans in
 * wifi-changes.json; reading falls back to off for a file it cannot accept, and saving rewrites
 * the file with only the phones that are on. The choice takes a requested udid first, then a
 * single record in the wifi folder, then the connected phone.
 */
#include "app/wifi_changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/app/app_fixture.h"
#include "tests/support/matchers.h"

namespace {

using test_support::HasValue;
using test_support::read_file;

class WifiChangesTest : public app_test::AppTest {
protected:
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // next call reads it.
  void write_settings(std::string_view text) { std::ofstream(folder / "wifi-changes.json") << text; }
  void record(std::string_view udid) {
    std::filesystem::create_directories(folder / "wifi");
    // The udid is the file name without .plist. The content is no real plist, so the choice can
    // rest on names alone.
    std::ofstream(folder / "wifi" / (std::string(udid) + ".plist")) << "x";
  }
};

TEST_F(WifiChangesTest, AnythingButAnObjectOfBooleansReadsAsAllOff) {
  // One member that is not a boolean turns off the valid P1 beside it too. In the last case the
  // padding alone is 1 MiB; the JSON is valid and P1 is true, so only the size can explain the
  // off.
  const struct {
    const char* name;
    std::optional<std::string> file;
  } cases[] = {
      {.name = "no file", .file = std::nullopt},
      {.name = "empty file", .file = ""},
      {.name = "not JSON", .file = "{\"P1\": tru"},
      {.name = "an array", .file = "[\"P1\"]"},
      {.name = "a member that is not a boolean", .file = R"({"P1": true, "P2": 1})"},
      {.name = "the member false", .file = R"({"P1": false})"},
      {.name = "larger than 1 MiB", .file = R"({"P1": true, "pad": ")" + std::string(1024 * 1024, 'x') + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file, or the first would depend on what lay there before.
    std::filesystem::remove(folder / "wifi-changes.json");
    if (c.file) write_settings(*c.file);
    EXPECT_FALSE(app::wifi_changes_on(folder.path(), "P1"));
  }
  write_settings(R"({"P1": true, "P2": false})");
  EXPECT_TRUE(app::wifi_changes_on(folder.path(), "P1"));
  EXPECT_FALSE(app::wifi_changes_on(folder.path(), "P3"));
}

TEST_F(WifiChangesTest, TheFileKeepsOnlyTrueMembersSortedWithAFinalNewline) {
  // Neither folder is made by the test, so saving has to create them.
  const std::filesystem::path data = folder / "data" / "nested";
  ASSERT_THAT(app::set_wifi_changes(data, "ZED-2", true), HasValue());
  ASSERT_THAT(app::set_wifi_changes(data, "ABC-1", true), HasValue());
  EXPECT_EQ(read_file(data / "wifi-changes.json"), "{\n  \"ABC-1\": true,\n  \"ZED-2\": true\n}\n");
  // Turning a phone off removes its member instead of storing false.
  ASSERT_THAT(app::set_wifi_changes(data, "ABC-1", false), HasValue());
  EXPECT_EQ(read_file(data / "wifi-changes.json"), "{\n  \"ZED-2\": true\n}\n");
  EXPECT_TRUE(app::wifi_changes_on(data, "ZED-2"));
  EXPECT_FALSE(app::wifi_changes_on(data, "ABC-1"));

  struct stat info {};
  ASSERT_EQ(::stat((data / "wifi-changes.json").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(WifiChangesTest, ADamagedFileIsRewrittenWithTheOneMember) {
  // BROKEN makes the whole file count as all off, so OLD is not carried over although its own
  // value is true.
  write_settings(R"({"OLD": true, "BROKEN": "yes"})");
  ASSERT_THAT(app::set_wifi_changes(folder.path(), "P1", true), HasValue());
  EXPECT_EQ(read_file(folder / "wifi-changes.json"), "{\n  \"P1\": true\n}\n");
}

TEST_F(WifiChangesTest, APlantedLinkIsReplacedNotWrittenThrough) {
  // A link at the old fixed temporary name, and one at the file itself.
  const std::filesystem::path victim = folder / "victim";
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, folder / "wifi-changes.json");
  // The name holds the process id, and saving runs in this same process, so the link lies exactly
  // at that name.
  std::filesystem::create_symlink(victim, folder / fmt::format("wifi-changes.json.{}.tmp", ::getpid()));
  ASSERT_THAT(app::set_wifi_changes(folder.path(), "P1", true), HasValue());
  EXPECT_EQ(read_file(victim), "keep");
  // is_symlink looks at the name itself and does not follow it, so this shows that a plain file
  // has taken the link's place.
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "wifi-changes.json"));
  EXPECT_TRUE(app::wifi_changes_on(folder.path(), "P1"));
}

TEST_F(WifiChangesTest, AFailedSaveIsAStorageError) {
  // The data folder's place is taken by a file.
  std::ofstream(folder / "plain") << "x";
  // No folder can be made where a file already has the name, so the save fails whatever the user's
  // rights.
  auto saved = app::set_wifi_changes(folder / "plain", "P1", true);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, "storage");
  EXPECT_THAT(saved.error().message, testing::StartsWith("Could not save the Wi-Fi setting ("));
  EXPECT_EQ(app::exit_code_for_error(saved.error()), app::ExitCode::failure);
}

TEST_F(WifiChangesTest, TheWifiPhoneIsChosenFromRecordsThenTheDeviceList) {
  auto context = listing({{"USB-1", core::Transport::usb}});
  // A requested udid wins even when it has no record, as R-9 shows. With two records the choice is
  // refused although USB-1 is connected; the device list counts only when there is no record.
  // Udids serve as file names, and a slash or an underscore is refused, whether it was typed or
  // comes from a record.
  const struct {
    const char* name;
    std::vector<std::string> records;
    std::optional<std::string> requested;
    std::string udid;   // when chosen
    std::string error;  // else the message
  } cases[] = {
      {.name = "requested", .records = {"R-1", "R-2"}, .requested = "R-9", .udid = "R-9", .error = ""},
      {.name = "one record", .records = {"R-1"}, .requested = std::nullopt, .udid = "R-1", .error = ""},
      {.name = "no record: the connected phone", .records = {}, .requested = std::nullopt, .udid = "USB-1",
       .error = ""},
      {.name = "two records", .records = {"R-1", "R-2"}, .requested = std::nullopt, .udid = "",
       .error = "Several phones are set up for Wi-Fi. Choose one with --device <udid>:"},
      {.name = "a slash", .records = {}, .requested = "../x", .udid = "", .error = "Not a device identifier: ../x."},
      {.name = "empty", .records = {}, .requested = "", .udid = "", .error = "Not a device identifier: ."},
      {.name = "a record whose name is no udid", .records = {"R_1"}, .requested = std::nullopt, .udid = "",
       .error = "Not a device identifier: R_1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder / "wifi");
    for (const std::string& udid : c.records) record(udid);
    auto chosen = drive(app::wifi_device_udid(context, c.requested));
    if (c.error.empty()) {
      EXPECT_THAT(chosen, HasValue(c.udid));
    } else {
      ASSERT_FALSE(chosen.has_value());
      EXPECT_EQ(chosen.error().code, "bad_request");
      // Only the start is compared, because the message about several phones goes on with their
      // udids.
      EXPECT_THAT(chosen.error().message, testing::StartsWith(c.error));
    }
  }
  std::filesystem::remove_all(folder / "wifi");
  record("R-1");
  record("R-2");
  auto both = drive(app::wifi_device_udid(context, std::nullopt));
  ASSERT_FALSE(both.has_value());
  // The order in which a folder's entries are listed is not specified, so both orders are
  // accepted.
  EXPECT_THAT(both.error().message, testing::AnyOf(testing::EndsWith(": R-1, R-2."), testing::EndsWith(": R-2, R-1.")));
}

TEST_F(WifiChangesTest, TheDemoTakesItsPhoneWhateverRecordsLie) {
  auto context = demo();
  EXPECT_THAT(drive(app::wifi_device_udid(context, std::nullopt)), HasValue(demo_udid(context)));
}

}  // namespace
