// The `plinkora` program run as a child process: what reaches its standard
// output and standard error, and its exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/cli/cli_program.h"
#include "tests/support/temp_folder.h"

namespace {

using cli_test::ProgramRun;
using cli_test::run_plinkora;
using cli_test::Stdout;

// The tables below call this while they are being built, so the expected texts are read before the
// first run. They are compared whole, final line break included.
std::string fixture_text(const char* name) { return test_support::read_file(test_support::fixture(name)); }

// The short -h gives the summary, while --help and the help command give the full text, and --json
// changes neither. The version is written out here and must follow the program's own.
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
    const ProgramRun run = run_plinkora(c.args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

// These errors are found while the command line is being read, and stay plain text on standard
// error even with --json. Standard output must be empty, so a script that reads JSON gets nothing
// half-formed.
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
    const ProgramRun run = run_plinkora(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// Unlike usage errors, these follow --json: plain text goes to standard error, the JSON object to
// standard output, and the other stream stays empty. The exit code is 2 both ways.
TEST(Program, OptionCheckFailuresAreBadRequests) {
  // Both demo options lack --demo, but only the first is reported.
  const ProgramRun text = run_plinkora({"devices", "--demo-scenario", "locked", "--demo-dialog", "apply"});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "--demo-scenario only works with --demo.\n");

  const ProgramRun json = run_plinkora({"devices", "--json", "--demo-scenario", "locked"});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_EQ(json.out,
            "{\n  \"error\": \"bad_request\",\n  \"message\": \"--demo-scenario only works with --demo.\"\n}\n");
  EXPECT_EQ(json.err, "");
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process, and
// writing to a closed stream fails. Neither may replace the status the command would have had: 0
// for help, 2 for an error.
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
      {"JSON error into a closed stream", {"--json", "--demo", "wifi", "setup"}, Stdout::closed, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = run_plinkora(c.args, "/dev/null", c.mode);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // The lost output is neither reported on standard error nor sent there instead.
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
