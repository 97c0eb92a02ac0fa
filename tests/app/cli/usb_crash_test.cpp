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

// Runs plinkora with `args` and kills it with SIGKILL as soon as a line of
// its standard output holds `marker`. False when the program ended first.
bool kill_after_line(const std::vector<std::string>& args, const std::string& marker) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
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
    return false;
  }
  FILE* out = fdopen(fds[0], "r");
  bool killed = false;
  char line[4096];
  while (std::fgets(line, sizeof line, out)) {
    if (std::string(line).find(marker) != std::string::npos) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
  }
  std::fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  return killed;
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

}  // namespace
