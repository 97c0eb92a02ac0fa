// `plinkora probe` as the built program, against sim-phone over USB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "tests/app/cli/cli_program.h"
#include "tests/app/cli/sim_phone_process.h"
#include "tests/support/temp_folder.h"

namespace {

using cli_test::ProgramRun;
using cli_test::run_plinkora;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Expected as the last line of the summary, both after a full run and after one on a locked phone.
constexpr std::string_view redaction_line =
    "These files hold the device's UDID, name and app list, and may hold its serial number and network (MAC) "
    "address (a USB run's lockdown-root.xml holds both too): redact them before sharing or committing.";

// Runs the probe against a simulated phone that lives in the test's temporary folder. A test calls
// start first to choose the phone's behaviour, then runs the program with out() as its target and
// reads the result through summary().
class ProbeCommand : public ::testing::Test {
protected:
  void start(const std::string& scenario_members) {
    // The members are placed between the braces as they are: an empty string gives `{}`, and
    // `"locked": true` gives `{"locked": true}`. The temporary stream closes at the end of the
    // statement, so the file is complete before the simulator starts.
    std::ofstream(folder_.path() / "scenario.json") << "{" << scenario_members << "}";
    sim_ = std::make_unique<cli_test::SimPhone>(
        folder_.path(), std::vector<std::string>{"--scenario", (folder_.path() / "scenario.json").string()});
  }
  // Two levels that do not exist yet, so the program has to create both, and a space in the name
  // to show that paths are passed on intact.
  std::filesystem::path out() const { return folder_.path() / "diag" / "run 1"; }
  std::string summary() const { return test_support::read_file(out() / "summary.txt"); }

  test_support::TempFolder folder_;
  // Declared after folder_ so that it is destroyed first, while the folder the simulator was given
  // still exists.
  std::unique_ptr<cli_test::SimPhone> sim_;
};

TEST_F(ProbeCommand, DemoModeIsRefusedBeforeAnyFolderIsMade) {
  const ProgramRun run = run_plinkora({"--demo", "probe", "--out", out().string()});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("there is nothing to probe in demo mode"));
  // Looks at the parent, so creating either level would fail the test.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "diag"));
}

TEST_F(ProbeCommand, APhoneOverUsbPrintsItsLinesLiveAndKeepsThemInTheSummary) {
  start("");
  const ProgramRun run = run_plinkora({"probe", "--out", out().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string results = "\nResults in " + out().string() + "\n";
  // An ASSERT because the next line subtracts the length of this ending from the length of the
  // output, which would wrap around if the ending were absent.
  ASSERT_THAT(run.out, EndsWith(results));
  // What was printed, less the closing "Results in" line, must equal the saved summary byte for
  // byte.
  EXPECT_EQ(run.out.substr(0, run.out.size() - results.size()), summary());
  EXPECT_THAT(summary(),
              StartsWith("Plinkora hardware probe (read-only: nothing is written to the device)\nstarted: "));
  // The time and the host vary from run to run, so just their form is checked. The note line is
  // present but empty when --note is not given.
  EXPECT_TRUE(std::regex_search(
      summary(), std::regex("\nstarted: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\nhost: .+\nnote: \n")))
      << summary();
  EXPECT_THAT(summary(), HasSubstr("\ndevice: 00008110-000A1B2C3D4E5F60 over usb\n"));
  EXPECT_THAT(summary(), HasSubstr(" ms  connect: pair record, TLS session, identity checked\n"));
  EXPECT_THAT(summary(), EndsWith("\n\n" + std::string(redaction_line) + "\n"));
  for (const char* name : {"devices.txt", "device-info.txt", "icon-state-fv-2.xml", "installed-apps.tsv",
                           "wallpaper-homescreen.png", "wallpaper-info-lockscreen.xml"})
    EXPECT_TRUE(std::filesystem::exists(out() / name)) << name;
  // Mode 0700 for the run's folder and, below, for the parent created on the way, because the
  // files identify the device.
  EXPECT_EQ(std::filesystem::status(out()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(folder_.path() / "diag").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(ProbeCommand, JsonPrintsOnlyTheObject) {
  start("");
  const ProgramRun run = run_plinkora({"--json", "probe", "--out", out().string(), "--note", "screen off"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result["out"], out().string());
  EXPECT_TRUE(result["needs_attention"].is_null());
  ASSERT_TRUE(result["lines"].is_array());
  // The note is the fourth line, after the title, the start time and the host.
  EXPECT_EQ(result["lines"][3], "note: screen off");
  std::string joined;
  // Ending each entry with a newline rebuilds the summary file, so the JSON and the file must
  // carry the same lines in the same order.
  for (const auto& line : result["lines"]) joined += line.get<std::string>() + "\n";
  EXPECT_EQ(joined, summary());
  EXPECT_THAT(run.out, StartsWith("{\n  \"lines\": [")) << "keys sorted, nothing before the object";
}

TEST_F(ProbeCommand, ALockedPhoneEndsWithTheLockedAdviceAndTheRedactionLine) {
  start(R"("locked": true)");
  const ProgramRun run = run_plinkora({"--json", "probe", "--out", out().string()});
  // A locked phone still counts as a completed probe. The exit code is 0, and a caller learns of
  // the lock from needs_attention.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["needs_attention"], nlohmann::json::parse(R"({"kind": "locked"})"));
  EXPECT_THAT(summary(), EndsWith("\n\nThe device reported that it is locked.\n\n  1. Unlock it and stay on the Home "
                                  "Screen.\n  2. Optional: Settings > Display & Brightness > Auto-Lock > Never, for "
                                  "the duration of the probe.\n  3. Run the probe again (keep this run's folder too: "
                                  "what fails while locked is data).\n\n" +
                                  std::string(redaction_line) + "\n"));
}

TEST_F(ProbeCommand, NothingConnected) {
  start(R"("udid": "00008110-000A1B2C3D4E5F60")");
  // Starting and then stopping the simulator leaves its setup in the folder with no phone there to
  // answer.
  sim_->stop();
  const ProgramRun run = run_plinkora({"probe", "--out", out().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(summary(), HasSubstr("\nNo iPhone or iPad found.\n"));
  // The summary is still written when no device is found, but the device list is not.
  EXPECT_FALSE(std::filesystem::exists(out() / "devices.txt"));
}

}  // namespace
