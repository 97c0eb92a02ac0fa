/*
 * Checks how tool results are put together and how application errors become advice for an agent.
 * tool_result joins a text and structured JSON into one result, and error_result does the same for
 * a ToolError. next_step_for_error makes such a ToolError from an AppError, so the usual path of a
 * failure is AppError, ToolError, result.
 */
#include "app/mcp/tool_result.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

TEST(ToolResult, NullsGoAtEveryDepthThenDemoIsAdded) {
  // The list shows the difference between a null member and a null element:
  // [{"a":null,"b":2},null,3] becomes [{"b":2},null,3]. Removing the element would shift the
  // positions of those after it.
  const json structured = {{"fingerprint", nullptr},
                           {"kept", 1},
                           {"nested", {{"gone", nullptr}, {"here", "x"}}},
                           {"list", {{{"a", nullptr}, {"b", 2}}, nullptr, 3}}};
  const json result = app::mcp::tool_result(false, "text", structured, false);
  EXPECT_EQ(result["structuredContent"],
            (json{{"kept", 1}, {"nested", {{"here", "x"}}}, {"list", {{{"b", 2}}, nullptr, 3}}, {"demo", false}}))
      << "a null element of a list is not a member and stays";
  EXPECT_EQ(result["isError"], false) << "present even when not flagged";
  EXPECT_EQ(result["content"], (json::array({{{"type", "text"}, {"text", "text"}}})));
}

TEST(ToolResult, ErrorResultsSayWhetherRetryingHelpsAndWhatToDo) {
  const app::mcp::ToolError busy =
      app::mcp::tool_error("busy", "A write to this phone is still running.", true, "Call write_status until it finishes.");
  // The first argument is the demo flag. The same four values of the error appear twice, as
  // sentences in the text and as members in the structured content.
  const json real = app::mcp::error_result(false, busy);
  EXPECT_EQ(real["isError"], true);
  EXPECT_EQ(real["content"][0]["text"],
            "Error (busy): A write to this phone is still running.\n"
            "Retrying the same call helps: yes, after the next step.\n"
            "Next step: Call write_status until it finishes.");
  EXPECT_EQ(real["structuredContent"],
            (json{{"demo", false},
                  {"error",
                   {{"code", "busy"},
                    {"message", "A write to this phone is still running."},
                    {"retryable", true},
                    {"next_step", "Call write_status until it finishes."}}}}));

  const json demo = app::mcp::error_result(true, busy);
  // In demo mode the notice goes in front, parted by a blank line, and the error text itself stays
  // the same.
  EXPECT_EQ(demo["content"][0]["text"], std::string(app::mcp::demo_notice) + "\n\n" + app::mcp::error_text(busy));
  EXPECT_EQ(demo["structuredContent"]["demo"], true);
  // The line break right after "no." shows that the hint about the next step is added just for
  // errors where retrying helps.
  EXPECT_TRUE(app::mcp::error_text(app::mcp::invalid_arguments("x")).find("helps: no.\n") != std::string::npos);
}

TEST(ToolResult, ApplicationErrorsKeepCodeAndMessageAndGainTheirNextStep) {
  const struct {
    const char* name;
    app::AppError error;
    bool retryable;
    // Only the beginning of the advice is compared, so its later wording can change without
    // touching this table.
    std::string next_step_start;
  } cases[] = {
      {"locked", app::app_error_from_device_error(device::DeviceError::locked()), true,
       "Ask the person to unlock the phone and stay on the Home Screen"},
      {"busy", app::app_error_busy(), true, "Another write to this phone is running."},
      {"stale plan", app::app_error_stale_plan(), false, "The Home Screen changed. Call read_layout"},
      {"timeout", app::app_error_from_device_error(device::DeviceError::timeout("reading")), true,
       "Ask the person to check the cable"},
      {"a code without a row", app::AppError::make(app::ErrorKind::internal, "storage", "Disk full."), false,
       "Tell the person what happened. Nothing was written."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Code and message pass through unchanged; the lookup adds retryable and next_step. The code
    // "storage" has no entry of its own and gets the general advice with retryable false.
    const app::mcp::ToolError error = app::mcp::next_step_for_error(c.error);
    EXPECT_EQ(error.code, c.error.code);
    EXPECT_EQ(error.message, c.error.message);
    EXPECT_EQ(error.retryable, c.retryable);
    EXPECT_TRUE(error.next_step.starts_with(c.next_step_start)) << error.next_step;
  }
  // The detail of an application error never reaches the agent.
  const json result =
      app::mcp::error_result(false, app::mcp::next_step_for_error(app::app_error_no_device_named("abc")));
  // The four members are code, message, retryable and next_step. A fifth would mean that something
  // else of the application error had been passed on.
  EXPECT_EQ(result["structuredContent"]["error"].size(), 4u);
}

}  // namespace
