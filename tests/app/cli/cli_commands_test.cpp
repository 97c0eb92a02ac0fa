// The commands on the demo phone, run as the built program: what reaches
// standard output and standard error, the files written, and the exit code.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/cli/cli_program.h"
#include "tests/app/cli/sim_phone_process.h"
#include "tests/support/temp_folder.h"

namespace {

using cli_test::ProgramRun;
using cli_test::run_plinkora;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Opens standard output in text mode and ends with a blank line. The --json runs must not print
// it, since their whole output is parsed as JSON.
const std::string banner = "Demo mode: a pretend iPhone with made-up data. No real phone is read or changed.\n\n";
// Swaps two Dock apps: always a valid change.
const std::string swap_dock = R"([{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":0}}])";
// A fifth app in a Dock that holds four.
const std::string overfill_dock = R"([{"op":"move","item":"com.apple.mobilemail","to":{"in":"dock","index":0}}])";

// The stream is a temporary, so the file is closed and flushed at the end of the statement, before
// the program that reads it is started.
void write_text(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Throws on malformed input, and on anything after the document. Parsing a run's standard output
// therefore also checks that nothing else was printed there.
nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

// Every run is a separate process that starts from the same pretend phone. Only files in folder_
// carry over from one command to the next, so a test links commands by saving a plan and passing
// its path.
class DemoCommands : public ::testing::Test {
 protected:
  // A plan saved by `plan --out` for the ops.
  std::filesystem::path saved_plan(const std::string& ops, const std::string& name = "plan.json") {
    // The ops file has a fixed name and is overwritten by a later call in the same test; the
    // plan's name can be chosen to keep several.
    write_text(folder_ / "ops.json", ops);
    const ProgramRun run =
        run_plinkora({"--demo", "plan", (folder_ / "ops.json").string(), "--out", (folder_ / name).string()});
    // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a path.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return folder_ / name;
  }

  test_support::TempFolder folder_;
};

TEST_F(DemoCommands, EveryScenarioEndsWithItsOutcomeAndExitCode) {
  // One plan serves all the scenarios: the phone starts out the same in each run, so the
  // fingerprint saved in the plan still matches.
  const std::filesystem::path plan = saved_plan(swap_dock);
  const struct {
    const char* scenario;
    int exit_code;
    std::string headline;
  } cases[] = {
      {"normal", 0, "\nDone: the phone shows the new layout.\n"},
      {"ignored-write", 6, "\nThe phone ignored the change.\n"},
      {"rolled-back", 7, "\nThe change did not land as planned, so the old layout was put back.\n"},
      {"rollback-failed", 8,
       "\nThe change did not land as planned, and putting the old layout back could not be confirmed.\n"},
      {"unknown", 9, "\nThe result is unknown.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const ProgramRun run = run_plinkora({"--demo", "--demo-scenario", c.scenario, "apply", plan.string(), "--yes"});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_THAT(run.out, StartsWith(banner + "Changes:\n  - "));
    EXPECT_THAT(run.out, HasSubstr("  ok    Made sure nothing else is writing to this phone\n"));
    EXPECT_THAT(run.out, HasSubstr(c.headline));
    // A write that ended badly is a result, not a usage error. It is told on standard output and
    // by the exit code, and standard error stays empty even for code 9.
    EXPECT_EQ(run.err, "");

    // The text run's change ended with its process, so the same plan can be applied again here and
    // must give the same code.
    const ProgramRun json =
        run_plinkora({"--demo", "--json", "--demo-scenario", c.scenario, "apply", plan.string(), "--yes"});
    EXPECT_EQ(json.exit_code, c.exit_code);
    const nlohmann::json report = parse(json.out);
    EXPECT_EQ(report["kind"], "apply");
    EXPECT_FALSE(report["steps"].empty());
  }
  const ProgramRun verified = run_plinkora({"--demo", "apply", plan.string(), "--yes"});
  EXPECT_THAT(verified.out, EndsWith("(Demo mode: each command starts again from the same pretend iPhone, so this "
                                     "change and its backup are gone when it ends. In the demo editor, `plinkora "
                                     "--demo`, they last until you stop it.)\n"));
}

TEST_F(DemoCommands, RefusalsBeforeTheWriteHaveTheirOwnCodes) {
  const std::filesystem::path plan = saved_plan(swap_dock);

  const ProgramRun locked = run_plinkora({"--demo", "--demo-scenario", "locked", "apply", plan.string(), "--yes"});
  EXPECT_EQ(locked.exit_code, 5) << locked.out << locked.err;

  nlohmann::json stale = parse(test_support::read_file(plan));
  // Only the fingerprint is altered, so the plan still loads and the refusal comes from comparing
  // it with the phone's current layout. That happens before the changes are shown: standard output
  // holds the banner alone.
  stale["fingerprint"] = std::string(64, '0');
  write_text(folder_ / "stale.json", stale.dump());
  const ProgramRun changed = run_plinkora({"--demo", "apply", (folder_ / "stale.json").string(), "--yes"});
  EXPECT_EQ(changed.exit_code, 4);
  EXPECT_EQ(changed.out, banner);
  EXPECT_EQ(changed.err,
            "Your iPhone's Home Screen changed since these changes were planned. Read it again and redo them.\n");

  nlohmann::json broken = parse(test_support::read_file(plan));
  // The plan command does not save an invalid plan, so the ops are swapped in a valid one. The
  // fingerprint stays correct, which takes the run past the code 4 check and on to the layout
  // rules, where it ends with 3.
  broken["ops"] = parse(overfill_dock);
  write_text(folder_ / "broken.json", broken.dump());
  const ProgramRun rules = run_plinkora({"--demo", "apply", (folder_ / "broken.json").string(), "--yes"});
  EXPECT_EQ(rules.exit_code, 3);
  EXPECT_THAT(rules.out, HasSubstr("\nProblems (nothing will be written until they are fixed):\n"));
  EXPECT_THAT(rules.out, EndsWith("\nNothing was written.\n"));
  const ProgramRun rules_json =
      run_plinkora({"--demo", "--json", "apply", (folder_ / "broken.json").string(), "--yes"});
  EXPECT_EQ(rules_json.exit_code, 3);
  EXPECT_FALSE(parse(rules_json.out)["validation"]["errors"].empty());
}

TEST_F(DemoCommands, ApplyChecksThePlanFileBeforeThePhone) {
  const std::filesystem::path plan = saved_plan(swap_dock);
  nlohmann::json agent = parse(test_support::read_file(plan));
  // A digest member is enough to make this an agent's plan, which is refused under --json even
  // with --yes.
  agent["digest"] = "d";
  write_text(folder_ / "agent.json", agent.dump());
  nlohmann::json real = parse(test_support::read_file(plan));
  real["demo"] = false;
  write_text(folder_ / "real.json", real.dump());
  nlohmann::json twice = parse(test_support::read_file(plan));
  // A JSON object in memory cannot hold the same key twice, so the text is spliced. substr(1)
  // drops the opening brace: {"a":1} would become {"udid": "x", "a":1}. The real udid then follows
  // as the duplicate.
  write_text(folder_ / "twice.json", "{\"udid\": \"x\", " + twice.dump().substr(1));

  // Where an input has two faults, the case fixes which is reported first. The missing file under
  // --json also lacks --yes, yet the error is about the file.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"missing file",
       {"apply", (folder_ / "none.json").string()},
       "Could not read " + (folder_ / "none.json").string() + " (No such file or directory)."},
      {"a missing file comes before the --json check",
       {"--json", "apply", (folder_ / "none.json").string()},
       "\"message\": \"Could not read " + (folder_ / "none.json").string()},
      {"repeated member",
       {"apply", (folder_ / "twice.json").string()},
       (folder_ / "twice.json").string() + " is not in the expected format (duplicate field `udid` at line 1 column"},
      {"--json without --yes", {"--json", "apply", plan.string()}, "With --json nothing is asked."},
      {"an agent's plan under --json",
       {"--json", "apply", (folder_ / "agent.json").string(), "--yes"},
       "they run `plinkora apply <file>` themselves"},
      {"a real phone's plan in demo mode",
       {"apply", (folder_ / "real.json").string(), "--yes"},
       "This plan was made for a real phone. Run without --demo to apply it."},
      {"another device",
       {"--device", "other", "apply", plan.string(), "--yes"},
       "This plan is for device 00009901-000D3E4F5A6B7C8D9, not other."},
      {"no terminal to ask in", {"apply", plan.string()}, "there is no terminal to ask in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--demo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = run_plinkora(args);
    EXPECT_EQ(run.exit_code, 2);
    // Both streams are searched because the place depends on the mode: with --json an error is an
    // object on standard output, otherwise it is text on standard error.
    EXPECT_THAT(run.out + run.err, HasSubstr(c.error));
    EXPECT_THAT(run.out, Not(HasSubstr("Done")));
  }
}

TEST_F(DemoCommands, APlanThatChangesNothingIsNeitherAskedNorWritten) {
  // An empty list of changes is valid and is saved like any other plan.
  const std::filesystem::path plan = saved_plan("[]");
  // No --yes and no terminal: a plan that changes nothing needs no answer.
  const ProgramRun run = run_plinkora({"--demo", "--device", "00009901-000D3E4F5A6B7C8D9", "apply", plan.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith(banner + "These changes leave the Home Screen as it is.\n"));
  EXPECT_THAT(run.out, EndsWith("\nNothing to change: the phone already shows this layout.\nThe phone, read just now, "
                                "already shows this layout, so nothing was written and nobody was asked.\n"));
  // The lines starting with "ok" report the steps of a write. Their absence shows that none was
  // begun.
  EXPECT_THAT(run.out, Not(HasSubstr("  ok    ")));
}

TEST(Commands, DevicesWithoutAPhoneSaysHowToConnectOne) {
  // usbmuxd runs, with nothing on the cable.
  test_support::TempFolder folder;
  // The runs must happen while the simulated usbmuxd is alive, but the checks come after it is
  // gone. The optionals outlive the inner block and carry the results out.
  std::optional<ProgramRun> text, json;
  {
    // The empty list means no phones. The object's scope sets how long usbmuxd answers, so both
    // runs have to stay inside the block.
    cli_test::SimPhone usbmuxd(folder.path(), {});
    text = run_plinkora({"devices"});
    json = run_plinkora({"--json", "devices"});
  }

  EXPECT_EQ(text->exit_code, 5);
  EXPECT_EQ(text->out,
            "No iPhone or iPad found. Connect it to this computer with a USB cable and unlock it.\n"
            "For Wi-Fi: plug it in once and run `plinkora wifi setup`; after that it can be found over Wi-Fi when it "
            "is on the same network as this computer.\n");
  // Finding no device gives code 5 in both modes, and the JSON still has a devices array, empty
  // instead of absent.
  EXPECT_EQ(json->exit_code, 5);
  EXPECT_TRUE(parse(json->out)["devices"].empty());
  EXPECT_EQ(parse(json->out)["demo"], false);
}

TEST_F(DemoCommands, ReadPrintsTheHomeScreenAndSavesAPrivateCopy) {
  const ProgramRun text = run_plinkora({"--demo", "read"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_THAT(text.out, StartsWith(banner + "Demo iPhone ("));
  EXPECT_THAT(text.out, HasSubstr("\nDock: "));
  EXPECT_THAT(text.out, HasSubstr("\nPage 1: "));
  EXPECT_THAT(text.out, HasSubstr("\nOnly in the App Library ("));
  EXPECT_THAT(text.out, HasSubstr("\nItem ids for plans: `plinkora read --json`. This read's fingerprint: "));

  const auto out = folder_ / "read.json";
  const ProgramRun json = run_plinkora({"--demo", "--json", "read", "--out", out.string()});
  EXPECT_EQ(json.exit_code, 0);
  // With both --json and --out, the file and standard output get the same bytes.
  EXPECT_EQ(json.out, test_support::read_file(out));
  EXPECT_EQ(parse(json.out)["device"]["name"], "Demo iPhone");
  // The mask keeps the nine permission bits for owner, group and others. 0600 means that only the
  // owner can read or write the saved copy.
  EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));

  // The file from the run above already exists, and saving over it is allowed.
  const ProgramRun saved = run_plinkora({"--demo", "read", "--out", out.string()});
  EXPECT_THAT(saved.out, EndsWith("\nSaved to " + out.string() + ".\n"));

  // The parent folder does not exist, and the program does not create it. The failed save also
  // keeps the layout from being printed, so only the banner is left on standard output.
  const auto nowhere = folder_ / "missing" / "read.json";
  const ProgramRun failed = run_plinkora({"--demo", "read", "--out", nowhere.string()});
  EXPECT_EQ(failed.exit_code, 2);
  EXPECT_EQ(failed.out, banner);
  EXPECT_EQ(failed.err, "Could not write " + nowhere.string() + " (No such file or directory).\n");
}

TEST_F(DemoCommands, PlanReportsSavesOnlyValidPlansAndNeverWrites) {
  write_text(folder_ / "ops.json", swap_dock);
  write_text(folder_ / "bad.json", overfill_dock);
  write_text(folder_ / "empty.json", "[]");
  write_text(folder_ / "object.json", "{\"changes\": []}");
  const auto out = folder_ / "plan.json";

  const ProgramRun saved = run_plinkora({"--demo", "plan", (folder_ / "ops.json").string(), "--out", out.string()});
  EXPECT_EQ(saved.exit_code, 0);
  // The suggested command repeats --demo, because a plan made in demo mode carries demo as true
  // and has to be applied in that mode.
  EXPECT_THAT(saved.out, EndsWith("\nSaved the plan to " + out.string() +
                                  ". Nothing was written yet; to write it, run:\n    plinkora --demo apply " +
                                  out.string() + "\n"));
  EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
  const nlohmann::json file = parse(test_support::read_file(out));
  EXPECT_EQ(file["plinkora_plan"], 1);
  EXPECT_EQ(file["demo"], true);
  EXPECT_EQ(file["udid"], "00009901-000D3E4F5A6B7C8D9");

  // Saves under a name that no earlier run used, so the missing file shows that the invalid plan
  // was not written.
  const ProgramRun bad =
      run_plinkora({"--demo", "plan", (folder_ / "bad.json").string(), "--out", (folder_ / "bad-plan.json").string()});
  EXPECT_EQ(bad.exit_code, 3);
  EXPECT_THAT(bad.out, EndsWith("\nNothing was saved or written. Fix the changes and plan again.\n"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "bad-plan.json"));

  // Without --out a valid plan is only shown, and the closing text tells how to save and apply it.
  // No changes at all still counts as success.
  const ProgramRun empty = run_plinkora({"--demo", "plan", (folder_ / "empty.json").string()});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_THAT(empty.out, StartsWith(banner + "These changes leave the Home Screen as it is.\n\nGood to know:\n"));
  EXPECT_THAT(empty.out, EndsWith("\n\nNothing was written. To write these changes, plan again with --out "
                                  "plan.json, then run `plinkora apply plan.json`.\n"));

  // An object in place of a list is a malformed file, so the code is 2. Code 3 is for changes that
  // were understood but break the layout rules.
  const ProgramRun object = run_plinkora({"--demo", "plan", (folder_ / "object.json").string()});
  EXPECT_EQ(object.exit_code, 2);
  EXPECT_THAT(object.err, StartsWith((folder_ / "object.json").string() + " does not hold a list of changes ("));

  const ProgramRun json = run_plinkora({"--demo", "--json", "plan", (folder_ / "bad.json").string()});
  EXPECT_EQ(json.exit_code, 3);
  const nlohmann::json result = parse(json.out);
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted, so the expected list is alphabetical whatever order
  // the program printed. All six members are present even when planning fails; saved_to is then
  // null.
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"diff", "ok", "op_error", "plan", "saved_to", "validation"}));
  EXPECT_EQ(result["ok"], false);
  EXPECT_TRUE(result["saved_to"].is_null());
  EXPECT_FALSE(result["validation"]["errors"].empty());
}

TEST_F(DemoCommands, DevicesBackupsRestoreAndResolve) {
  const ProgramRun devices = run_plinkora({"--demo", "devices"});
  EXPECT_EQ(devices.exit_code, 0);
  EXPECT_EQ(devices.out, banner +
                             "Demo iPhone: ready\n    iPhone, iOS 27.2\n"
                             "    UDID 00009901-000D3E4F5A6B7C8D9 over USB\n");
  const ProgramRun devices_json = run_plinkora({"--demo", "--json", "devices"});
  EXPECT_EQ(parse(devices_json.out)["devices"].size(), 1u);

  const ProgramRun backups = run_plinkora({"--demo", "backups"});
  EXPECT_EQ(backups.exit_code, 0);
  EXPECT_THAT(backups.out, HasSubstr("demo-sample\n    "));
  // The JSON form is a bare array with no object around it. Its one entry is the seeded backup,
  // whose id is used again further down.
  const nlohmann::json list = parse(run_plinkora({"--demo", "--json", "backups"}).out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_THAT(list[0]["id"].get<std::string>(), EndsWith("-demo-sample"));

  const ProgramRun restored = run_plinkora({"--demo", "restore", "--latest", "--yes"});
  EXPECT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_THAT(restored.out, StartsWith(banner + "Backup "));
  EXPECT_THAT(restored.out, HasSubstr("-demo-sample from "));
  EXPECT_THAT(restored.out, HasSubstr("Restoring it would:\n  - "));
  EXPECT_THAT(restored.out, HasSubstr("\nDone: the phone shows the restored layout.\n"));

  // An id copied from one run's listing names the seeded backup in the
  // next run.
  const ProgramRun by_id = run_plinkora({"--demo", "restore", list[0]["id"].get<std::string>(), "--yes"});
  EXPECT_EQ(by_id.exit_code, 0) << by_id.err;
  EXPECT_THAT(by_id.out, HasSubstr("\nDone: the phone shows the restored layout.\n"));

  // Without --yes a restore has to ask, and the test gives it no terminal. It must stop with code
  // 2 and not take silence as consent.
  const ProgramRun unasked = run_plinkora({"--demo", "restore", "--latest"});
  EXPECT_EQ(unasked.exit_code, 2);
  EXPECT_THAT(unasked.err, HasSubstr("there is no terminal to ask in"));
  EXPECT_THAT(unasked.out, Not(HasSubstr("Done")));
  // Under --json the same refusal arrives on standard output as an error code that a script can
  // test for.
  const ProgramRun json_unasked = run_plinkora({"--demo", "--json", "restore", "--latest"});
  EXPECT_EQ(json_unasked.exit_code, 2);
  EXPECT_EQ(parse(json_unasked.out)["error"], "needs_confirmation");

  // The ending differs from the seeded backup's in its capitals. It is not matched loosely to that
  // backup, and the message repeats the id exactly as typed.
  const ProgramRun missing = run_plinkora({"--demo", "restore", "20260101T000000Z-Demo-Sample", "--yes"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err,
            "There is no backup called 20260101T000000Z-Demo-Sample. List them with `plinkora backups`.\n");

  const ProgramRun resolve = run_plinkora({"--demo", "resolve"});
  EXPECT_EQ(resolve.exit_code, 0);
  EXPECT_THAT(resolve.out, StartsWith(banner));
  const nlohmann::json resolution = parse(run_plinkora({"--demo", "--json", "resolve"}).out);
  EXPECT_EQ(resolution["state"], "nothing_pending");
  // With nothing pending the marker member is left out, not set to null, so a reader has to test
  // whether it is there.
  EXPECT_FALSE(resolution.contains("marker"));
}

}  // namespace
