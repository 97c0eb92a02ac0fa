/*
 * Checks how the server decides whether it may write to the phone, how it announces that at the
 * start, and what it sends as icon and progress. The environment, the options and the output
 * function are all passed in, so no test touches the process environment or stdout.
 */
#include "app/mcp/server.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(McpServer, TheEnvironmentAllowsWritesOnlyWithAYesWord) {
  // White space is trimmed at both ends, Unicode spaces included, and case is ignored; what is
  // left must be a yes word as a whole. So " Yes " passes, but "yes please" does not.
  const struct {
    const char* name;
    std::optional<std::string> value;
    bool allowed;
  } cases[] = {
      {"unset", std::nullopt, false},     {"1", "1", true},
      {"padded Yes", " Yes ", true},      {"ON", "ON", true},
      {"tab and true", "\ttrue\n", true}, {"Unicode space", "\u00A0on\u3000", true},
      {"2", "2", false},                  {"enabled", "enabled", false},
      {"empty", "", false},               {"true!", "true!", false},
      {"not UTF-8", "yes\xff", false},    {"yes and more", "yes please", false},
      {"a control character is not white space", "\x01yes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::mcp::environment_allows_writes(c.value), c.allowed);
  }
}

TEST(McpServer, OptionsDecideWithoutReadingTheEnvironment) {
  int reads = 0;
  // Counts its calls, which shows that the environment is consulted only when neither option is
  // given.
  auto yes = [&]() -> std::optional<std::string> {
    ++reads;
    return "yes";
  };
  const app::mcp::WriteMode given = app::mcp::decide_write_mode(true, false, yes);
  EXPECT_TRUE(given.allowed);
  EXPECT_FALSE(given.without_confirmation);
  // The second option is enough by itself: it allows writes as well as dropping the confirmation.
  const app::mcp::WriteMode unconfirmed = app::mcp::decide_write_mode(false, true, yes);
  EXPECT_TRUE(unconfirmed.allowed && unconfirmed.without_confirmation);
  EXPECT_EQ(reads, 0);
  const app::mcp::WriteMode from_environment = app::mcp::decide_write_mode(false, false, yes);
  EXPECT_TRUE(from_environment.allowed);
  EXPECT_FALSE(from_environment.without_confirmation) << "the environment never switches confirmation off";
  EXPECT_EQ(reads, 1);
}

TEST(McpServer, StartNoticeNamesTheWriteMode) {
  // The notices are compared whole, version included, so a new version number or any rewording
  // must be carried over to these texts.
  EXPECT_EQ(app::mcp::start_notice(true, {}),
            "plinkora 1.0.0-rc.1: MCP server on stdio (demo: pretend iPhone); writing to the phone is off (start "
            "with --allow-apply to allow it).\n");
  EXPECT_EQ(app::mcp::start_notice(false, {.allowed = true}),
            "plinkora 1.0.0-rc.1: MCP server on stdio; writing to the phone is allowed (--allow-apply or "
            "PLINKORA_ALLOW_APPLY); the person confirms each write, in the client when it can ask, otherwise in a "
            "dialog on this computer.\n");
  EXPECT_EQ(app::mcp::start_notice(false, {.allowed = true, .without_confirmation = true}),
            "plinkora 1.0.0-rc.1: MCP server on stdio; writing to the phone is allowed WITHOUT any confirmation from "
            "the person (--allow-apply-without-confirmation): the agent's word alone is enough.\n");
}

TEST(McpServer, TheIconIsTheStoredSvg) {
  // The size is in bytes, so any edit to the icon, even to its white space, changes this number.
  EXPECT_EQ(app::mcp::svg_icon.size(), 498u);
  EXPECT_TRUE(app::mcp::svg_icon.starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)"));
}

}  // namespace

namespace {

TEST(McpServer, ProgressGoesOutOnlyWithTheRequestsToken) {
  std::vector<std::string> sent;
  app::mcp::ToolCall call;
  call.send = [&](std::string line) { sent.push_back(std::move(line)); };
  // No token is set yet, so the call must send nothing at all.
  app::mcp::send_progress(call, 1, std::nullopt, "Locked the phone for this write.");
  EXPECT_TRUE(sent.empty());
  // The token is held as JSON text, with its own quotes, and so it comes out as the string "tok-1"
  // rather than being quoted twice.
  call.progress_token = "\"tok-1\"";
  app::mcp::send_progress(call, 2, 5, "Read the phone.");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as raw text, so the order of the keys counts: they are alphabetical at both levels.
  EXPECT_EQ(sent[0],
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"Read the phone.","progress":2,"progressToken":"tok-1","total":5}})");
}

}  // namespace
