// plinkora killed (SIGKILL) in the middle of a write to sim-phone, once
// after each step's progress line: the next run must find the phone in the
// old or the planned layout, with the old one in a backup, and settle the
// unfinished write instead of writing over it blindly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/app/cli/cli_program.h"
#include "tests/app/cli/sim_phone_process.h"
#include "tests/support/temp_folder.h"

namespace {

using cli_test::ProgramRun;
using cli_test::run_plinkora;

const std::string swap_dock = R"([{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":0}}])";

nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

// How a run that was sent signals ended.
struct SignalledRun {
  bool signalled = false;  // the marker line came and the signals were sent
  int status = 0;          // as waitpid gives it
  std::string out;         // standard output from the marker line on
};

// Runs plinkora with `args` and, as soon as a line of its standard output
// holds `marker`, sends it `signal` `times` times, then reads on to its end.
SignalledRun signal_after_line(const std::vector<std::string>& args, const std::string& marker, int signal,
                               int times) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Its notices on standard error are not read here.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all = args;
  all.insert(all.begin(), PLINKORA_PROGRAM);
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return {};
  }
  FILE* out = fdopen(fds[0], "r");
  SignalledRun run;
  char line[4096];
  while (std::fgets(line, sizeof line, out)) {
    if (run.signalled) {
      run.out += line;
    } else if (std::string(line).find(marker) != std::string::npos) {
      for (int i = 0; i < times; ++i) kill(pid, signal);
      run.signalled = true;
      run.out += line;
      if (signal == SIGKILL) break;
    }
  }
  std::fclose(out);
  waitpid(pid, &run.status, 0);
  return run;
}

// Kills plinkora with SIGKILL as soon as a line of its standard output
// holds `marker`. False when the program ended first.
bool kill_after_line(const std::vector<std::string>& args, const std::string& marker) {
  return signal_after_line(args, marker, SIGKILL, 1).signalled;
}

TEST(UsbCrash, KilledAfterEachWriteStep) {
  const char* steps[] = {
      "Saved a backup of the current layout", "Noted that a write is starting", "Prepared the new layout",
      "Sent the new layout", "Read the phone back to check (try 1)",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    test_support::TempFolder folder;
    std::ofstream(folder.path() / "scenario.json") << "{}";
    cli_test::SimPhone sim(folder.path(), {"--scenario", (folder.path() / "scenario.json").string()});
    std::ofstream(folder.path() / "ops.json") << swap_dock;
    const std::string plan = (folder.path() / "plan.json").string();
    ASSERT_EQ(run_plinkora({"plan", (folder.path() / "ops.json").string(), "--out", plan}).exit_code, 0);

    ASSERT_TRUE(kill_after_line({"apply", plan, "--yes"}, step));

    // The phone shows one of the two layouts.
    const ProgramRun read = run_plinkora({"--json", "read"});
    ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
    const std::string first = parse(read.out)["layout"]["dock"][0]["id"];
    EXPECT_TRUE(first == "com.apple.mobilephone" || first == "com.apple.Music") << first;

    // The old layout is in a backup.
    const ProgramRun backups = run_plinkora({"--json", "backups"});
    ASSERT_EQ(backups.exit_code, 0) << backups.err;
    const auto list = parse(backups.out);
    ASSERT_TRUE(list.is_array() && !list.empty()) << backups.out;

    // A second write is refused while the first is unsettled, or goes
    // through once the next run has settled it.
    const ProgramRun again = run_plinkora({"--json", "apply", plan, "--yes"});
    const auto report = parse(again.out);
    if (report.contains("refusal")) {
      EXPECT_EQ(report["refusal"]["reason"], "pending_write") << again.out;
    } else if (report.contains("error")) {
      EXPECT_EQ(report["error"], "stale_plan") << again.out;  // it landed: the plan's phone is gone
    }
    const ProgramRun resolve = run_plinkora({"--json", "resolve"});
    EXPECT_EQ(resolve.exit_code, 0) << resolve.out << resolve.err;
    const std::string state = parse(resolve.out)["state"];
    EXPECT_TRUE(state == "nothing_pending" || state == "before" || state == "target") << resolve.out;
  }
}

// Ctrl-C, SIGTERM and SIGHUP, each three times, sent to plinkora itself in
// the middle of apply and restore: the write is announced as finishing,
// runs to its end and is reported, and nothing is left unsettled.
TEST(UsbCrash, StopSignalsDuringAWriteLetItFinish) {
  const struct {
    const char* name;
    int signal;
  } signals[] = {{"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto& sig : signals) {
    for (const bool restoring : {false, true}) {
      SCOPED_TRACE(std::string(sig.name) + (restoring ? " during restore" : " during apply"));
      test_support::TempFolder folder;
      std::ofstream(folder.path() / "scenario.json") << "{}";
      cli_test::SimPhone sim(folder.path(), {"--scenario", (folder.path() / "scenario.json").string()});
      std::ofstream(folder.path() / "ops.json") << swap_dock;
      const std::string plan = (folder.path() / "plan.json").string();
      ASSERT_EQ(run_plinkora({"plan", (folder.path() / "ops.json").string(), "--out", plan}).exit_code, 0);
      std::vector<std::string> args{"apply", plan, "--yes"};
      std::string planned_first = "com.apple.Music";
      if (restoring) {
        ASSERT_EQ(run_plinkora({"apply", plan, "--yes"}).exit_code, 0);
        args = {"restore", "--latest", "--yes"};
        planned_first = "com.apple.mobilephone";
      }

      const SignalledRun run = signal_after_line(args, "Noted that a write is starting", sig.signal, 3);
      ASSERT_TRUE(run.signalled);
      ASSERT_TRUE(WIFEXITED(run.status)) << "ended by the signal itself: " << run.out;
      EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
      EXPECT_THAT(run.out, ::testing::HasSubstr("Done: the phone shows the")) << run.out;

      const ProgramRun read = run_plinkora({"--json", "read"});
      ASSERT_EQ(read.exit_code, 0) << read.out << read.err;
      EXPECT_EQ(parse(read.out)["layout"]["dock"][0]["id"], planned_first);
      const ProgramRun resolve = run_plinkora({"--json", "resolve"});
      EXPECT_EQ(parse(resolve.out)["state"], "nothing_pending") << resolve.out;
    }
  }
}

// A restore killed once it has saved its copy of the current layout and
// noted that it is starting: that copy is the newest backup, but it is no
// layout to go back to while the restore is unsettled, so restore --latest
// offers the backup before it and names the unfinished restore, never
// "Nothing to change".
TEST(UsbCrash, RestoreLatestAfterAKilledRestoreNamesTheUnfinishedWrite) {
  test_support::TempFolder folder;
  std::ofstream(folder.path() / "scenario.json") << "{}";
  cli_test::SimPhone sim(folder.path(), {"--scenario", (folder.path() / "scenario.json").string()});
  std::ofstream(folder.path() / "ops.json") << swap_dock;
  const std::string plan = (folder.path() / "plan.json").string();
  ASSERT_EQ(run_plinkora({"plan", (folder.path() / "ops.json").string(), "--out", plan}).exit_code, 0);
  ASSERT_EQ(run_plinkora({"apply", plan, "--yes"}).exit_code, 0);
  const std::string undo = parse(run_plinkora({"--json", "backups"}).out)[0]["id"];

  ASSERT_TRUE(kill_after_line({"restore", "--latest", "--yes"}, "Noted that a write is starting"));
  const auto listed = parse(run_plinkora({"--json", "backups"}).out);
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[0]["reason"], "before-restore");

  const ProgramRun again = run_plinkora({"restore", "--latest", "--yes"});
  EXPECT_EQ(again.exit_code, 9) << again.out << again.err;
  EXPECT_THAT(again.out, ::testing::Not(::testing::HasSubstr("Nothing to change")));
  EXPECT_THAT(again.out, ::testing::HasSubstr("Backup " + undo));
  EXPECT_THAT(again.out, ::testing::HasSubstr("An earlier restore"));
}

}  // namespace
