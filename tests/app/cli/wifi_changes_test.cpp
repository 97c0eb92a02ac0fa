// `plinkora wifi changes`: only a person at a terminal who types the word
// turns changes over Wi-Fi on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "tests/app/cli/cli_program.h"
#include "tests/support/temp_folder.h"

namespace {

using cli_test::ProgramRun;
using testing::HasSubstr;

// Runs the command in demo mode in three ways: with a file as input, with answers typed at a
// terminal, and to turn changes off. This opening of the question shows whether a person was
// asked: the terminal test requires it and the other two forbid it.
constexpr const char* question_start = "To allow changes over Wi-Fi for ";

TEST(WifiChangesCommand, OnWithoutATerminalFailsAtOnceEvenWhenInputSaysAllow) {
  test_support::TempFolder folder;
  const auto answer = folder.path() / "answer";
  // The file holds the very word that a terminal would accept, so the refusal can only come from
  // the missing terminal.
  std::ofstream(answer) << "allow\n";
  for (bool json : {false, true}) {
    SCOPED_TRACE(json);
    std::vector<std::string> args{"--demo", "wifi", "changes", "on"};
    if (json) args.insert(args.begin(), "--json");
    const ProgramRun run = cli_test::run_plinkora(args, answer.string());
    EXPECT_EQ(run.exit_code, 2);
    // With --json the error is part of the answer on standard output; otherwise it goes to
    // standard error.
    EXPECT_THAT(json ? run.out : run.err, HasSubstr("can only be turned on by a person"));
    EXPECT_THAT(run.err, testing::Not(HasSubstr(question_start)));
  }
}

TEST(WifiChangesCommand, TheTerminalAnswerMustBeTheWordAllow) {
  struct Case {
    const char* answer;
    int exit_code;
    const char* shown;
  };
  // Case and surrounding spaces do not count, but the whole word must match: " Allow " passes,
  // "allowed" and an empty answer do not.
  const Case cases[] = {
      {" Allow ", 0, "Changes over Wi-Fi are on for "},
      {"ALLOW", 0, "Changes over Wi-Fi are on for "},
      {"yes", 1, "Changes over Wi-Fi stay off. Nothing changed."},
      {"allowed", 1, "Changes over Wi-Fi stay off. Nothing changed."},
      {"", 1, "Changes over Wi-Fi stay off. Nothing changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const ProgramRun run =
        cli_test::run_plinkora_in_terminal({"--demo", "wifi", "changes", "on"}, "type \"allow\": ", c.answer);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_THAT(run.out, HasSubstr(question_start));
    EXPECT_THAT(run.out, HasSubstr(c.shown));
  }
}

TEST(WifiChangesCommand, OffNeedsNoQuestion) {
  const ProgramRun run = cli_test::run_plinkora({"--demo", "--json", "wifi", "changes", "off"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto view = nlohmann::json::parse(run.out);
  EXPECT_EQ(view["changes_over_wifi"], false);
  EXPECT_TRUE(view["udid"].is_string());
  EXPECT_THAT(run.err, testing::Not(HasSubstr(question_start)));
}

}  // namespace
