// The real plinkora against sim-phone over USB where the write path used to
// tell the person the wrong thing or leave them stuck: a phone whose own
// layout breaks a rule, a backup planted from another phone, a plan saved to
// something not a file, and a folder name no phone can hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/cli/cli_program.h"
#include "tests/app/cli/sim_phone_process.h"
#include "tests/support/temp_folder.h"

namespace {

using cli_test::ProgramRun;
using cli_test::run_plinkora;
using testing::HasSubstr;
using testing::Not;

// Plans, applies, lists backups and restores against a simulated phone, and checks both the result
// and the words the person sees. app() and folder() build the XML of a layout that start() can
// give to the phone through its scenario. plan() returns the whole run and leaves the judging to
// the test, since some plans here must be refused. backups() leads to the stored files, where a
// test can plant its own once an apply has made a real one to copy.
constexpr const char* udid = "00008110-000A1B2C3D4E5F60";
const std::string swap_dock = R"([{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":0}}])";

nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

// The text goes into the XML as it is, so a name with & or < would have to be escaped by the
// caller.
std::string app(const std::string& bundle) {
  return "<dict><key>bundleIdentifier</key><string>" + bundle + "</string><key>displayIdentifier</key><string>" +
         bundle + "</string></dict>";
}
// page is ready XML for the folder's single page. Passing the result of folder() inside it nests
// folders, as with Inner, which shares Outer's page with Safari.
std::string folder(const std::string& name, const std::string& page) {
  return "<dict><key>displayName</key><string>" + name +
         "</string><key>listType</key><string>folder</string><key>iconLists</key><array><array>" + page +
         "</array></array></dict>";
}

// Maps twice (on page 1 and page 2) and a folder inside a folder, as the
// phone itself lists them.
const std::string broken_home_screen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>"
    "<array>" + app("com.apple.mobilephone") + app("com.apple.Music") + "</array>"
    "<array>" + app("com.apple.Maps") + app("com.apple.mobilenotes") +
    folder("Outer", folder("Inner", app("com.apple.mobilemail")) + app("com.apple.mobilesafari")) + "</array>"
    "<array>" + app("com.apple.Maps") + app("com.apple.camera") + "</array>"
    "</array></plist>";

class UsbWriteEdges : public ::testing::Test {
protected:
  void start(const std::string& scenario_members) {
    std::ofstream(folder_.path() / "scenario.json") << "{" << scenario_members << "}";
    sim_ = std::make_unique<cli_test::SimPhone>(
        folder_.path(), std::vector<std::string>{"--scenario", (folder_.path() / "scenario.json").string()});
  }

  // out is passed on untouched, so it may also name something that is not a regular file.
  ProgramRun plan(const std::string& ops, const std::string& out) {
    std::ofstream(folder_.path() / "ops.json") << ops;
    return run_plinkora({"plan", (folder_.path() / "ops.json").string(), "--out", out});
  }

  // Each phone has a folder of its own, named by its UDID.
  std::filesystem::path backups() const {
    return cli_test::data_folder_in(folder_.path() / "home") / "devices" / udid / "backups";
  }

  test_support::TempFolder folder_;
  std::unique_ptr<cli_test::SimPhone> sim_;
};

TEST_F(UsbWriteEdges, APhoneWithADuplicatedAppAndANestedFolderTakesAPlanThatMovesAnotherApp) {
  std::ofstream(folder_.path() / "home_screen.plist") << broken_home_screen;
  start(R"("icon_state": "home_screen.plist")");
  const std::string saved = (folder_.path() / "plan.json").string();
  // Operations count pages from 0 and the texts from 1. "page":1 is thus a second page of Outer,
  // which has one so far, while "from page 1" names the first page after the Dock. Maps stands on
  // two pages, hence "appears 2 times".
  const struct {
    const char* name;
    std::string ops;
    int exit_code;
    std::vector<std::string> seen;
  } cases[] = {
      {"another app moves: the phone's own problems are warnings",
       R"([{"op":"move","item":"com.apple.camera","to":{"in":"dock","index":0}}])", 0,
       {"Maps appears 2 times", "folder is inside another folder", "(Already on the phone"}},
      {"the nested folder moves to another page of its folder: judged as any change",
       R"([{"op":"move","item":"folder:Inner","to":{"in":"folder","folder":"folder:Outer","page":1,"index":0}}])",
       3, {"Problems (nothing will be written until they are fixed)", "folder is inside another folder"}},
      {"one copy of Maps goes to the App Library: a copy is removed",
       R"([{"op":"send_to_library","app":"com.apple.Maps"}])", 0, {"Removed a copy of com.apple.Maps from page 1"}},
  };
  // The loop plans without applying, so each case meets the same broken layout.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun planned = plan(c.ops, saved);
    EXPECT_EQ(planned.exit_code, c.exit_code) << planned.out << planned.err;
    for (const std::string& text : c.seen) EXPECT_THAT(planned.out, HasSubstr(text));
  }

  // The loop's last case left the Maps plan in this file, so the Camera plan is made again before
  // it is applied.
  ASSERT_EQ(plan(cases[0].ops, saved).exit_code, 0);
  const ProgramRun applied = run_plinkora({"--json", "apply", saved, "--yes"});
  EXPECT_EQ(applied.exit_code, 0) << applied.out << applied.err;
  EXPECT_EQ(parse(applied.out)["outcome"], "verified") << applied.out;
  const ProgramRun read = run_plinkora({"--json", "read"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(parse(read.out)["layout"]["dock"][0]["id"], "com.apple.camera");
}

TEST_F(UsbWriteEdges, ABackupPlantedFromAnotherPhoneIsNeitherListedNorRestored) {
  start("");
  const std::string saved = (folder_.path() / "plan.json").string();
  ASSERT_EQ(plan(swap_dock, saved).exit_code, 0);
  ASSERT_EQ(run_plinkora({"apply", saved, "--yes"}).exit_code, 0);
  // One apply in a fresh home leaves one backup. Its id is the file name without the extension.
  const std::string undo = parse(run_plinkora({"--json", "backups"}).out)[0]["id"];
  // The year 2999 makes the copy the newest by name, so it would come first in the list and be
  // taken by --latest if it counted.
  std::filesystem::copy_file(backups() / (undo + ".plist"), backups() / "29990101T000000Z-before-apply.plist");
  auto sidecar = parse([&] {
    std::ifstream in(backups() / (undo + ".json"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  // Changed along with the file name, so that the copy is also the newest by its recorded time.
  sidecar["created_at"] = "2999-01-01T00:00:00Z";
  // This alone makes the backup foreign: it still lies in this phone's folder and its layout is a
  // valid copy.
  sidecar["device"]["udid"] = "00008110-00FFFFFFFFFFFF60";
  std::ofstream(backups() / "29990101T000000Z-before-apply.json") << sidecar.dump();
  // A cut-off plist without a JSON file beside it. It must be counted apart from the foreign one,
  // which is why two notes are expected below.
  std::ofstream(backups() / "29990101T000001Z-before-apply.plist") << "<plist";  // unreadable

  const ProgramRun text = run_plinkora({"backups"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_THAT(text.out, Not(HasSubstr("29990101")));
  EXPECT_THAT(text.out, HasSubstr("To undo the last change: plinkora restore " + undo));
  EXPECT_THAT(text.out, HasSubstr("Note: 1 backup in this phone's folder belongs to another device"));
  EXPECT_THAT(text.out, HasSubstr("Note: 1 backup in this phone's folder cannot be read"));
  const ProgramRun json = run_plinkora({"--json", "backups"});
  // The notes go to standard error, so standard output stays one JSON array, here with the real
  // backup alone.
  EXPECT_EQ(parse(json.out).size(), 1u) << json.out;
  EXPECT_THAT(json.err, HasSubstr("belongs to another device"));

  // --latest must pass over both planted files and take the backup made by the apply above.
  const ProgramRun restored = run_plinkora({"--json", "restore", "--latest", "--yes"});
  EXPECT_EQ(restored.exit_code, 0) << restored.out << restored.err;
  EXPECT_EQ(parse(restored.out)["outcome"], "verified") << restored.out;
}

TEST_F(UsbWriteEdges, APlanSavedToSomethingNotAFileGetsNoApplyHint) {
  start("");
  const ProgramRun to_null = plan(swap_dock, "/dev/null");
  // Writing to /dev/null succeeds, so the plan itself is no failure; just the advice differs.
  EXPECT_EQ(to_null.exit_code, 0) << to_null.err;
  EXPECT_THAT(to_null.out, HasSubstr("Wrote the plan to /dev/null, which is not a file that apply can read."));
  EXPECT_THAT(to_null.out, Not(HasSubstr("plinkora apply /dev/null")));
  const std::string saved = (folder_.path() / "plan.json").string();
  // An ordinary file does get the hint, which shows that the check above looks for the wording
  // really in use.
  EXPECT_THAT(plan(swap_dock, saved).out, HasSubstr("plinkora apply " + saved));
}

TEST_F(UsbWriteEdges, AFolderNameThePhoneCannotHoldIsRefusedAtPlanning) {
  start("");
  // 4 << 20 is 4,194,304 characters, far above the limit of 256 named in the refusal.
  const std::string ops = R"([{"op":"create_folder","name":")" + std::string(4 << 20, 'x') +
                          R"(","items":["com.apple.Music"],"at":{"in":"page","page":0,"index":0}}])";
  const std::string saved = (folder_.path() / "plan.json").string();
  const ProgramRun planned = plan(ops, saved);
  EXPECT_EQ(planned.exit_code, 3) << planned.err;
  EXPECT_THAT(planned.out, HasSubstr("at most 256 characters"));
  // A refused plan leaves no file behind that apply could pick up.
  EXPECT_FALSE(std::filesystem::exists(saved));
}

}  // namespace
