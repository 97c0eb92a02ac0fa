// The `plinkora` program run as a child process: what reaches its standard
// output and standard error, and its exit status.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

struct ProgramRun {
  std::string out;
  std::string err;
  // Stays -1 until the child has been reaped.
  int exit_code = -1;
};

// How the child finds descriptor 1: a pipe that the test reads, not open at all, or a pipe whose
// read end is already closed, so that a write raises SIGPIPE or fails with EPIPE.
enum class Stdout { pipe, closed, reader_gone };

// Runs the program to its end with standard input on /dev/null.
ProgramRun run_program(const std::vector<std::string>& args, Stdout stdout_mode = Stdout::pipe) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the original pipe ends out of the child, while the copies that dup2 makes
  // on 1 and 2 stay open. Were the child to inherit out[0], it would itself count as a reader and
  // `reader_gone` would not break the pipe.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_mode == Stdout::closed)
    posix_spawn_file_actions_addclose(&actions, 1);
  else
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Closed before the child starts, so that even its first write finds no reader.
  if (stdout_mode == Stdout::reader_gone) ::close(out[0]);

  // `argv` holds pointers into these strings, so the vector must be complete before they are taken
  // and must live until the spawn.
  std::vector<std::string> argv_text = {PLINKORA_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's write ends have to be closed as well: a pipe reports its end only when no writer
  // is left, and the loop below would otherwise wait for ever.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("cannot start the program");

  ProgramRun run;
  // Both pipes are watched together. Reading one to its end first could deadlock, with the child
  // blocked on the other one once that is full.
  std::vector<pollfd> open_ends = {{err[0], POLLIN, 0}};
  // In the `closed` mode this pipe has no writer left, so it reports its end at once and `out`
  // stays empty.
  if (stdout_mode != Stdout::reader_gone) open_ends.push_back({out[0], POLLIN, 0});
  while (!open_ends.empty()) {
    if (::poll(open_ends.data(), open_ends.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    // The index moves on only when the entry stays, because erasing one shifts the next into its
    // place.
    for (std::size_t i = 0; i < open_ends.size();) {
      // Any event leads to a read, not just POLLIN: a hang-up can be reported alone, and the read
      // then returns 0 and retires the pipe.
      if (open_ends[i].revents == 0) {
        ++i;
        continue;
      }
      char chunk[4096];
      // One read per round is enough, since poll reports the descriptor again while bytes are left
      // in it.
      const ssize_t n = ::read(open_ends[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (open_ends[i].fd == out[0] ? run.out : run.err).append(chunk, static_cast<std::size_t>(n));
        ++i;
      } else if (n < 0 && errno == EINTR) {
        ++i;
      } else {
        ::close(open_ends[i].fd);
        open_ends.erase(open_ends.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  int status = 0;
  // Reaped only after both pipes have ended, so a child with much to say is never waited for while
  // it is stuck writing.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is told apart the way shells do it: SIGPIPE, number 13, gives 141.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string fixture_text(const char* name) { return test_support::read_file(test_support::fixture(name)); }

// Standard error must stay empty as well, so a warning printed next to correct help also fails the
// test.
TEST(Program, AnswersHelpAndVersionOnStandardOutput) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"version", {"--version"}, "plinkora 1.0.0-rc.1\n"},
      {"-V", {"-V"}, "plinkora 1.0.0-rc.1\n"},
      {"full help", {"--help"}, fixture_text("app/help_full.txt")},
      {"help command", {"help"}, fixture_text("app/help_full.txt")},
      {"summary help", {"-h"}, fixture_text("app/help_summary.txt")},
      {"help with --json", {"--json", "-h"}, fixture_text("app/help_summary.txt")},
      {"a command's full help", {"restore", "--help"}, fixture_text("app/restore_help_full.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = run_program(c.args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// The first case gives --json and still expects plain text on standard error, unlike the failures
// in the next test, which follow --json.
TEST(Program, UsageErrorsGoToStandardErrorAsTextWithExitCodeTwo) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"unknown command, with --json",
       {"--json", "reed"},
       "plinkora: unknown command `reed` (did you mean `read`?)\n\nUsage: plinkora [OPTIONS] [COMMAND]\n"
       "Run `plinkora --help` for more.\n"},
      {"port after the command",
       {"read", "--port", "8080"},
       "plinkora: `--port` goes before the command name: it is for the editor, not for `read`\n\n"
       "Usage: plinkora read [OPTIONS]\nRun `plinkora read --help` for more.\n"},
      {"wifi alone shows its help", {"wifi"}, fixture_text("app/wifi_without_command.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = run_program(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(Program, OptionCheckFailuresAreBadRequests) {
  // Two demo options come without --demo, and the expected text names only the first of them.
  const ProgramRun text = run_program({"devices", "--demo-scenario", "locked", "--demo-dialog", "apply"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "--demo-scenario only works with --demo.\n");

  // With --json the same message moves to standard output as an object and standard error falls
  // silent; the exit code stays 2.
  const ProgramRun json = run_program({"devices", "--json", "--demo-scenario", "locked"});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_EQ(json.out,
            "{\n  \"error\": \"bad_request\",\n  \"message\": \"--demo-scenario only works with --demo.\"\n}\n");
  EXPECT_EQ(json.err, "");
}

// Exit code 1 sets these apart from usage errors, which end with 2: the command line was
// understood, but the command cannot run.
TEST(Program, CommandsNotInThisBuildEndCleanly) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {"licenses", {"licenses"}, "", "`licenses` is not available in this build yet.\n"},
      {"a subcommand", {"wifi", "changes", "on"}, "", "`wifi changes` is not available in this build yet.\n"},
      {"the editor", {"--demo"}, "", "the editor is not available in this build yet.\n"},
      {"with --json, as a JSON error",
       {"licenses", "--json"},
       "{\n  \"error\": \"not_available\",\n  \"message\": \"`licenses` is not available in this build yet.\"\n}\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = run_program(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// `out` is not checked, as nothing can arrive in either mode. The exit codes also show that
// SIGPIPE did not end the program, which would read as 141.
TEST(Program, KeepsItsExitCodeWhenStandardOutputIsGone) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    Stdout mode;
    int exit_code;
  } cases[] = {
      {"help into a closed stream", {"--help"}, Stdout::closed, 0},
      {"help into a pipe nobody reads", {"--help"}, Stdout::reader_gone, 0},
      {"JSON error into a pipe nobody reads", {"--json", "--demo-scenario", "locked"}, Stdout::reader_gone, 2},
      {"JSON error into a closed stream", {"licenses", "--json"}, Stdout::closed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = run_program(c.args, c.mode);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Standard error is still a working pipe here, so a complaint about the failed write would be
    // seen.
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
