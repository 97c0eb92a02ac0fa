/*
 * Calls the tools as an agent would and checks both halves of each answer: the structured JSON and
 * the text meant for reading. Tests start on the demo phone or on a listing whose `access` object
 * counts listings and connections, and a few change the phone's state or the server's write
 * records directly before they call. The fingerprint from read_layout links several of them: the
 * server remembers the read, plan_changes takes the fingerprint, and read_for_fingerprint uses it
 * to decide whether the phone must be read again.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/mcp/serve.h"
#include "app/mcp/tool_result.h"
#include "app/mcp/tools_internal.h"
#include "core/fake.h"
#include "core/model.h"
#include "core/payload.h"
#include "tests/app/mcp/session_fixture.h"
#include "tests/support/hostile_names.h"
#include "tests/support/listed_device_printer.h"

namespace {

using nlohmann::json;

class McpToolsTest : public mcp_test::SessionTest {
protected:
  // Failures of a tool also arrive here, marked by isError, since they are results. Protocol
  // errors sit in `error` beside it and need call() directly.
  json result(std::string tool, json arguments = json::object()) { return call(std::move(tool), std::move(arguments))["result"]; }
  static std::string text(const json& result) { return result["content"][0]["text"]; }
};

TEST_F(McpToolsTest, ListDevicesShowsTheDemoPhoneReady) {
  start_demo();
  // list_devices accepts a `device` argument without using it. An unknown member such as `udid` is
  // refused, as ArgumentsAreReadStrictly shows.
  const json listed = result("list_devices", {{"device", "ignored"}});
  EXPECT_EQ(listed["isError"], false);
  const json& device = listed["structuredContent"]["devices"][0];
  EXPECT_EQ(device["status"], "ready");
  EXPECT_EQ(device["transport"], "usb");
  EXPECT_FALSE(device.contains("next_step")) << "a ready phone on the cable has nothing to do";
  EXPECT_FALSE(device.contains("writing"));
  EXPECT_EQ(listed["structuredContent"]["demo"], true);
  EXPECT_EQ(listed["structuredContent"]["next_step"], "Call read_layout for a device that is ready.");
  const std::string shown = text(listed);
  EXPECT_TRUE(shown.starts_with(std::string(app::mcp::demo_notice) + "\n\n“Demo iPhone” (iPhone, iOS "));
  EXPECT_TRUE(shown.ends_with("]: ready\nNext step: Call read_layout for a device that is ready."));
}

TEST_F(McpToolsTest, APhoneThatIsNotKnownIsLabelledAndToldWhatToDo) {
  app::AppContext context = listing({{"U1", core::Transport::usb}});
  // The listing itself has to succeed, so that the failure comes from connecting to U1 and not
  // from finding it.
  access->list_error.reset();
  start(context);
  // The listed udid is not the demo phone's: it does not answer.
  const json listed = result("list_devices");
  const json& device = listed["structuredContent"]["devices"][0];
  EXPECT_EQ(device["status"], "error");
  // Without a connection there is no name or model to report. The members are then absent, not
  // empty, and the text falls back to "iPhone or iPad" with the udid.
  EXPECT_FALSE(device.contains("name"));
  EXPECT_FALSE(device.contains("model"));
  EXPECT_TRUE(device["next_step"].get<std::string>().starts_with("Not answering"));
  EXPECT_TRUE(text(listed).starts_with("iPhone or iPad [udid U1]: error. Not answering"));
}

TEST_F(McpToolsTest, NoPhoneMeansConnectOne) {
  start(listing({}));
  const json listed = result("list_devices");
  // For list_devices an empty list is a normal answer. read_layout cannot go on without a phone,
  // so it turns the same state into an error, retryable because the same call can work once a
  // phone is connected.
  EXPECT_EQ(listed["structuredContent"]["devices"], json::array());
  EXPECT_TRUE(text(listed).starts_with("No iPhone or iPad found.\nNext step: Ask the person to connect"));
  const json read = result("read_layout");
  EXPECT_EQ(read["isError"], true);
  EXPECT_EQ(read["structuredContent"]["error"]["code"], "no_device");
  EXPECT_EQ(read["structuredContent"]["error"]["retryable"], true);
}

TEST_F(McpToolsTest, ArgumentsAreReadStrictly) {
  start_demo();
  const struct {
    const char* name;
    std::string tool;
    // Kept as json so that a row can send something other than an object, such as the empty array
    // below.
    json arguments;
    std::string message_start;
  } cases[] = {
      {"an unknown member", "list_devices", {{"udid", "x"}}, "The arguments are not valid: unknown field `udid`"},
      {"a member that is not text", "read_layout", {{"device", 5}}, "The arguments are not valid: invalid type"},
      {"arguments that are not an object", "read_layout", json::array(), "The arguments are not valid: invalid type"},
      {"detail in another case", "read_layout", {{"detail", "Full"}}, "detail must be \"summary\" or \"full\", not \"Full\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json answered = result(c.tool, c.arguments);
    // Bad arguments to a known tool give a result with isError set, not a JSON-RPC error, so the
    // agent also gets a next step to follow.
    EXPECT_EQ(answered["isError"], true);
    const json& error = answered["structuredContent"]["error"];
    EXPECT_EQ(error["code"], "invalid_arguments");
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.message_start)) << error["message"];
    EXPECT_EQ(error["next_step"], "Fix the arguments (see the tool's input schema) and call again.");
  }
  EXPECT_EQ(result("read_layout", {{"detail", nullptr}, {"device", nullptr}})["isError"], false)
      << "null counts as left out";
}

TEST_F(McpToolsTest, ReadLayoutInSummaryAndFullDetail) {
  start_demo();
  const json summary = result("read_layout");
  ASSERT_EQ(summary["isError"], false);
  const json& facts = summary["structuredContent"];
  EXPECT_EQ(facts["fingerprint"].get<std::string>().size(), 64u);
  EXPECT_EQ(facts["device"]["lock_state"], "unlocked");
  EXPECT_EQ(facts["grid"]["columns"], 4);
  EXPECT_FALSE(facts["grid"].contains("fallback")) << "nulls are left out";
  EXPECT_FALSE(facts.contains("last_write"));
  // A summary gives the App Library as a count and the items without positions. Full detail adds
  // `apps` and `at`, which is checked further down.
  EXPECT_FALSE(facts["app_library"].contains("apps"));
  EXPECT_GT(facts["app_library"]["count"], 0);
  EXPECT_FALSE(facts["layout"]["pages"][0]["items"][0].contains("at"));
  const std::string shown = text(summary);
  EXPECT_NE(shown.find("\nFingerprint for plan_changes: " + facts["fingerprint"].get<std::string>() + "\n"),
            std::string::npos);
  EXPECT_NE(shown.find("\nDock (4 of 4): "), std::string::npos);
  // People count pages from 1 but ops count them from 0, so the text names both numbers for each
  // page.
  EXPECT_NE(shown.find("\nPage 1 (page 0 in ops"), std::string::npos);
  EXPECT_NE(shown.find("(read_layout with detail \"full\" lists them)"), std::string::npos);
  // The four spaces belong to the lines that list a page row by row, which appear in full detail
  // alone.
  EXPECT_EQ(shown.find("    row 1: "), std::string::npos);

  const json full = result("read_layout", {{"detail", "full"}});
  // The count in the summary must agree with the length of the list in full detail, so both must
  // come from the same set of apps.
  EXPECT_EQ(full["structuredContent"]["app_library"]["apps"].size(), facts["app_library"]["count"]);
  // Rows count from 1, unlike the page numbers in ops.
  EXPECT_EQ(full["structuredContent"]["layout"]["pages"][0]["items"][0]["at"]["row"], 1);
  EXPECT_NE(text(full).find("    row 1: "), std::string::npos);

  // Reading a layout also stores it in the server under the phone's udid. A later plan can then
  // refer to it by fingerprint.
  const auto remembered = server->remembered_read(facts["device"]["udid"].get<std::string>());
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(remembered->fingerprint, facts["fingerprint"].get<std::string>());
}

TEST_F(McpToolsTest, ReadLayoutTellsOfTheLastWriteThroughThisServer) {
  start_demo();
  const std::string udid = demo_udid(server->app());
  // The record is made directly, so the state "running" can be checked without a real write and
  // without a race against its end. The times are passed in as text and come back exactly.
  server->write_tasks().start(udid, "apply", app::mcp::ConfirmedBy::dialog, "2026-11-13T10:00:00Z");
  const json running = result("read_layout")["structuredContent"]["last_write"];
  // The whole object is compared: while the write runs there must be no outcome and no finishing
  // time.
  EXPECT_EQ(running, (json{{"kind", "apply"},
                           {"state", "running"},
                           {"started_at", "2026-11-13T10:00:00Z"},
                           {"confirmed_by", "dialog"},
                           {"unfinished_write", false}}));
  core::ApplyReport report;
  // An unknown outcome counts as unfinished even though the task has ended, and it stays so marked
  // to send the agent to resolve_unknown_write.
  report.outcome = core::Outcome::unknown;
  server->write_tasks().finish(udid, report, "2026-11-13T10:00:30Z");
  const json finished = result("read_layout");
  EXPECT_EQ(finished["structuredContent"]["last_write"]["outcome"], "unknown");
  EXPECT_EQ(finished["structuredContent"]["last_write"]["unfinished_write"], true);
  EXPECT_NE(text(finished).find("\nLast write through this server: apply finished at 2026-11-13T10:00:30Z: unknown "
                                "(unsettled: call resolve_unknown_write)\n"),
            std::string::npos);
}

// Names on the phone may be anything: in the agent's text they can neither
// break a line nor reverse one, while the structured members keep them
// exact for ops.
TEST_F(McpToolsTest, HostilePhoneNamesAreTamedInTheText) {
  start_demo();
  const std::string folder_name = "Social\u202E …\u2028x";
  {
    // `state` holds the lock on the fake phone. The inner block releases it before read_layout
    // needs the same phone.
    auto state = core::lock_fake_state(*server->app().source().demo()->phone);
    core::Layout layout = core::parse_icon_state(state->icon_state).value();
    // The folder is found by its old id, folder:Social. A folder's id follows its name, so after
    // the rename the read reports the new name in the id as well.
    for (auto& page : layout.pages)
      for (core::Item& item : page)
        if (item.id == "folder:Social") core::set_raw_string(item, "displayName", folder_name);
    for (core::Item& item : layout.dock)
      if (item.id == "com.apple.MobileSMS") core::set_raw_string(item, "displayName", "Pay\u200BPal\u2028x");
    state->icon_state = core::encode_icon_state(layout);
  }
  const json read = result("read_layout");
  const std::string shown = text(read);
  for (const char* raw : {"\u202E", "\u2028", "\u200B"}) EXPECT_EQ(shown.find(raw), std::string::npos) << raw;
  // In a name, U+202E becomes the visible mark ⟨U+202E⟩ and the line separator U+2028 becomes a
  // space.
  EXPECT_NE(shown.find("“Social⟨U+202E⟩ … x” folder ("), std::string::npos) << shown;
  // Ids are shown differently: the characters are written as JSON escapes, so the agent can copy
  // the id into an op and still mean exactly this folder.
  EXPECT_NE(shown.find("[folder:Social\\u202E …\\u2028x]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Pay⟨U+200B⟩Pal x [com.apple.MobileSMS]"), std::string::npos) << shown;
  // Both sides go through dump(), so they are escaped alike and the search finds the exact name.
  EXPECT_NE(read["structuredContent"].dump().find(json("folder:" + folder_name).dump()), std::string::npos);
}

// A folder given a name that breaks a line, reorders text or shows nothing
// makes a plan that cannot be written; names in other scripts plan fine.
TEST_F(McpToolsTest, RenamingAFolderToAHostileNameIsRefused) {
  start_demo();
  // One fingerprint serves the whole loop, because planning writes nothing and the layout stays as
  // it was read.
  const std::string fingerprint = result("read_layout")["structuredContent"]["fingerprint"];
  for (const test_support::HostileName& c : test_support::hostile_names()) {
    SCOPED_TRACE(c.what);
    const json ops = json::array({{{"op", "rename_folder"}, {"folder", "folder:Social"}, {"name", c.name}}});
    const json planned = result("plan_changes", {{"fingerprint", fingerprint}, {"ops", ops}});
    const json& errors = planned["structuredContent"]["errors"];
    // A refused name leaves out the plan and gives one error; an allowed name gives a plan and an
    // empty error list.
    EXPECT_EQ(planned["structuredContent"].contains("plan"), c.allowed_as_new);
    EXPECT_EQ(errors.size(), c.allowed_as_new ? 0u : 1u);
    // The expectations above do not stop the test when they fail, so the list is checked again
    // before its first element is read.
    if (!c.allowed_as_new && !errors.empty()) {
      EXPECT_EQ(errors[0]["code"], "bad_folder_name");
    }
    // This holds for allowed names too: a name may be fine to write and still be cleaned for the
    // text.
    for (const char* raw : {"\u202E", "\u2028", "\u2029", "\u200B", "\x1b"})
      EXPECT_EQ(text(planned).find(raw), std::string::npos) << raw;
  }
}

// The phone the chooser listed is handed to the services as listed: one
// listing per call, every connection on the listed route. A udid the agent
// names is taken as given and found by the service, with one listing too.
TEST_F(McpToolsTest, AToolCallListsThePhonesOnceAndOpensThemAsListed) {
  // The fake answers for the demo phone's udid, so the listing must use this one for the tools to
  // succeed.
  const std::string udid = core::demo_phone_state(core::DemoScenario::normal).device.udid;
  const core::ListedDevice listed{.udid = udid, .transport = core::Transport::usb, .route = core::UsbmuxdRoute{7}};
  start(listing({listed}));
  const std::string ops = R"([{"op":"move","item":"com.apple.MobileSMS","to":{"in":"dock"}}])";
  const struct {
    const char* name;
    std::string tool;
    json arguments;
  } cases[] = {
      {"read_layout, none named", "read_layout", json::object()},
      {"read_layout, named", "read_layout", {{"device", udid}}},
      {"plan_changes without a fingerprint: a read, the plan, the names", "plan_changes", {{"ops", json::parse(ops)}}},
      {"list_backups", "list_backups", json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one `access`, so its counters start again for each call.
    access->lists = 0;
    access->opened_devices.clear();
    const json answered = result(c.tool, c.arguments);
    EXPECT_EQ(answered["isError"], false) << answered.dump();
    EXPECT_EQ(access->lists, 1);
    // The number of connections may differ from tool to tool. What counts is that each one made
    // uses the listed entry unchanged.
    for (const core::ListedDevice& opened : access->opened_devices) EXPECT_EQ(opened, listed);
  }
  // A udid that is not found must not cause a second listing either.
  access->lists = 0;
  const json unknown = result("read_layout", {{"device", "someone-else"}});
  EXPECT_EQ(unknown["structuredContent"]["error"]["code"], "no_device") << unknown.dump();
  EXPECT_EQ(access->lists, 1);
}

TEST_F(McpToolsTest, SeveralPhonesNeedTheDeviceArgument) {
  start(listing({{"U1", core::Transport::usb}, {"N1", core::Transport::network}}));
  const json answered = result("read_layout");
  const json& error = answered["structuredContent"]["error"];
  EXPECT_EQ(error["code"], "several_devices");
  EXPECT_EQ(error["message"], "Several devices are connected: U1, N1.");
  // Retryable, because naming one of the listed udids in `device` is enough to go on.
  EXPECT_EQ(error["retryable"], true);
}

}  // namespace

namespace {

// Needs an application context but no session, so it builds on AppTest directly.
class McpEndTest : public app_test::AppTest {};

TEST_F(McpEndTest, AWriteCutOffAtTheWaitsLimitEndsWithExitCodeNine) {
  app::AppContext context = demo();
  EXPECT_EQ(app::mcp::exit_code_after_wait(context), 0);
  // Raising the counter is enough to look like a write that is still running when the wait ends.
  // It is lowered again afterwards so the context is left as it was found.
  ++context.state().running_writes;
  EXPECT_EQ(app::mcp::exit_code_after_wait(context), 9);
  --context.state().running_writes;
}

}  // namespace

namespace {

class McpReadsTest : public mcp_test::SessionTest {};

TEST_F(McpReadsTest, AReadWithTheSameFingerprintIsTakenFromMemory) {
  const std::string udid = core::demo_phone_state(core::DemoScenario::normal).device.udid;
  start(listing({{udid, core::Transport::usb}}));
  const json read = call("read_layout")["result"]["structuredContent"];
  const int opened = access->opened;
  // Shows that the counter does move when the phone is read. Otherwise the equal counts below
  // would prove nothing.
  ASSERT_GT(opened, 0);
  const app::mcp::ToolDevice phone = app::mcp::ToolDevice::named(udid);
  const auto remembered = drive(app::mcp::read_for_fingerprint(server, phone, read["fingerprint"].get<std::string>()));
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(access->opened, opened) << "the phone is not read again";
  // This fingerprint does not match the remembered read, so the phone is read again. The fresh
  // read is returned with its real fingerprint and not as an error; deciding whether the plan is
  // stale is left to the caller.
  const auto fresh = drive(app::mcp::read_for_fingerprint(server, phone, std::string(64, '0')));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_GT(access->opened, opened);
  EXPECT_EQ(fresh->fingerprint, read["fingerprint"].get<std::string>());
}

}  // namespace
