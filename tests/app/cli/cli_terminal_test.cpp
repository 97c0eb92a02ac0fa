// The question before a write, asked on a real (pseudo-)terminal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/app/cli/cli_program.h"
#include "tests/support/temp_folder.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// One ordinary run makes the plan file, and that same file is then applied once for each answer in
// the table.
TEST(Terminal, ApplyAsksAndTakesTheAnswer) {
  test_support::TempFolder folder;
  // The temporary stream closes at the end of this statement, so the whole text is written before
  // the program opens the file.
  std::ofstream(folder / "ops.json") << R"([{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":0}}])";
  const std::string plan = (folder / "plan.json").string();
  const cli_test::ProgramRun planned =
      cli_test::run_plinkora({"--demo", "plan", (folder / "ops.json").string(), "--out", plan});
  ASSERT_EQ(planned.exit_code, 0) << planned.err;

  const std::string question = "\nWrite these changes to the phone? [y/N] ";
  // Letter case and surrounding spaces do not matter in a yes, and an empty answer counts as no.
  // The endings for a refusal contain the answer itself, because it appears in the captured output
  // right after the question.
  const struct {
    const char* answer;
    int exit_code;
    std::string ending;
  } cases[] = {
      {"y", 0, "\nDone: the phone shows the new layout.\n"},
      {" YES ", 0, "\nDone: the phone shows the new layout.\n"},
      {"n", 1, "? [y/N] n\nNothing was written.\n"},
      {"", 1, "? [y/N] \nNothing was written.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const cli_test::ProgramRun run = cli_test::run_plinkora_in_terminal({"--demo", "apply", plan}, question, c.answer);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    EXPECT_THAT(run.out, HasSubstr("Changes:\n  - "));
    EXPECT_THAT(run.out, HasSubstr(question));
    // After a yes more output may follow, so the ending is only searched for. A refusal has to be
    // the last thing printed, with no step reported as ok.
    if (c.exit_code == 0) {
      EXPECT_THAT(run.out, HasSubstr(c.ending));
      EXPECT_THAT(run.out, HasSubstr("  ok    Sent the new layout ("));
    } else {
      EXPECT_THAT(run.out, EndsWith(c.ending));
      EXPECT_THAT(run.out, Not(HasSubstr("  ok    ")));
    }
  }
}

TEST(Terminal, AnAgentsPlanIsShownAsSuchAndAskedEvenWithYes) {
  test_support::TempFolder folder;
  std::ofstream(folder / "ops.json") << R"([{"op":"move","item":"com.apple.Music","to":{"in":"dock","index":0}}])";
  const std::string plan = (folder / "plan.json").string();
  ASSERT_EQ(cli_test::run_plinkora({"--demo", "plan", (folder / "ops.json").string(), "--out", plan}).exit_code, 0);
  std::string text = test_support::read_file(plan);
  // The last closing brace belongs to the outer JSON object. Replacing it with a comma, the new
  // member and a new brace keeps the plan valid: {"a": 1} turns into {"a": 1, "digest":
  // "from-an-agent"}.
  text.replace(text.rfind('}'), 1, ",\n  \"digest\": \"from-an-agent\"\n}");
  std::ofstream(plan, std::ios::trunc) << text;

  // The switch --yes is given, yet the question still has to appear and the answer no has to win.
  const cli_test::ProgramRun run = cli_test::run_plinkora_in_terminal({"--demo", "apply", plan, "--yes"},
                                                                      "Write these changes to the phone? [y/N] ", "no");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.out, HasSubstr("\nThis plan was made by an agent through the MCP server. Check the changes above.\n"
                                 "\nWrite these changes to the phone? [y/N] no\nNothing was written.\n"));
}

}  // namespace
