/*
 * Checks the yes/no prompt: which answers count as yes, what the error says when a confirmation is
 * missing, and that nothing is asked without a terminal. The last test swaps the process's real
 * standard input through a guard object, so the guard must be alive before confirm is called.
 */
#include "app/cli/prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/matchers.h"

namespace {

using test_support::FailsWith;
using ::testing::HasSubstr;

TEST(AnswerIsYes, OnlyYAndYes) {
  // White space around the word and its case do not matter, but the whole answer must match: "yes
  // please" is a no.
  const struct {
    const char* answer;
    bool yes;
  } cases[] = {
      {"y", true},   {"Y", true},   {" yes ", true}, {"YES", true},         {"\tyes\r", true},
      {"ye", false}, {"no", false}, {"", false},     {"yes please", false}, {"n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(app::answer_is_yes(c.answer), c.yes);
  }
}

TEST(NeedsConfirmation, MessagesSayWhatToDo) {
  const app::AppError person = app::needs_confirmation_error(false);
  EXPECT_EQ(person.code, "needs_confirmation");
  EXPECT_EQ(app::exit_code_for_error(person), app::ExitCode::usage);
  EXPECT_THAT(person.message, HasSubstr("--yes"));
  const app::AppError agent = app::needs_confirmation_error(true);
  EXPECT_EQ(agent.code, "needs_confirmation");
  EXPECT_THAT(agent.message, HasSubstr("they run `plinkora apply <file>` themselves"));
}

// Standard input swapped for /dev/null for the test's length.
class StdinFromNull {
 public:
  // The duplicate keeps the original input open while descriptor 0 points elsewhere.
  StdinFromNull() : saved_(::dup(STDIN_FILENO)) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  // Puts the original back, so later tests in the same process read the input they started with.
  ~StdinFromNull() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(Confirm, WithoutATerminalNothingIsAsked) {
  StdinFromNull no_terminal;
  testing::internal::CaptureStdout();
  auto person = app::confirm("\nWrite these changes to the phone?", false);
  auto agent = app::confirm("\nWrite these changes to the phone?", true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_THAT(person, FailsWith(HasSubstr("there is no terminal to ask in")));
  // ASSERT stops the test here, as error() may only be read when there is no value.
  ASSERT_FALSE(person.has_value());
  EXPECT_EQ(person.error().code, "needs_confirmation");
  EXPECT_THAT(agent, FailsWith(HasSubstr("This plan came from the MCP server")));
}

}  // namespace
