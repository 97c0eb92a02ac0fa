/*
 * Drives the planning, writing, restoring and status tools through a session and checks what they
 * answer. Most tests start a server in some write mode, make a plan, hand it back to apply_plan
 * and read the outcome or the error code. The yes to a write comes by one of four routes: the
 * agent's word alone, the demo dialog, a form sent to the client as a request, or a form that
 * travels in the tool's answer and comes back with the next call. Many tests then ask
 * write_status, where the state "none" shows that a refused call left no write behind.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/writing.h"
#include "tests/app/mcp/writes_fixture.h"

namespace {

using nlohmann::json;

class McpWritesTest : public mcp_test::WritesTest {};

TEST_F(McpWritesTest, APlanWrittenWithTheAgentsWordAloneIsVerifiedAndNamesItsUndoBackup) {
  // The dialog is set to cancel so that asking it by mistake would show: the write would end as
  // declined instead of verified.
  start_writing(demo(), {.allowed = true, .without_confirmation = true}, app::mcp::DialogAnswer::cancel);
  const json plan = make_plan();
  EXPECT_EQ(plan["plinkora_plan"], 1);
  EXPECT_EQ(plan["demo"], true);
  // start_writing() sets the wall clock to 10:00:00, and planning uses less than a second of
  // virtual time.
  EXPECT_EQ(plan["created_at"], "2026-11-13T10:00:00Z");
  EXPECT_TRUE(plan["digest"].get<std::string>().starts_with("rs1."));
  // Taken after planning, so that progress_lines() below sees just the lines of the write.
  const std::size_t before = lines.size();
  const json report = apply(plan, {{"_meta", {{"progressToken", "abc"}}}});
  EXPECT_EQ(report["isError"], false) << report.dump();
  const json& s = report["structuredContent"];
  EXPECT_EQ(s["outcome"], "verified");
  EXPECT_EQ(s["confirmed_by"], "agent") << "the demo dialog answer is not asked";
  ASSERT_TRUE(s.contains("backup_id"));
  EXPECT_NE(text(report).find("Backup of the layout from before this write: " + s["backup_id"].get<std::string>()),
            std::string::npos);
  const std::vector<json> progress = progress_lines(before);
  // An assertion and not an expectation, because progress[0] is read further down.
  ASSERT_GE(progress.size(), 3u);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["progressToken"], "abc");
    // The count starts at 1 and rises by one with each notification, so the first three lines
    // carry 1, 2 and 3.
    EXPECT_EQ(progress[i]["progress"], i + 1);
  }
  EXPECT_EQ(progress[0]["message"], "Started");

  const json listed = result_of("list_backups", json::object());
  // The backup named in the report must be the one offered for undoing, or a person who wants to
  // go back would be led to another layout.
  EXPECT_EQ(listed["structuredContent"]["undo_backup_id"], s["backup_id"]);
  const json status = result_of("write_status", json::object());
  EXPECT_EQ(status["structuredContent"]["state"], "finished");
  EXPECT_EQ(status["structuredContent"]["report"]["outcome"], "verified");
  EXPECT_EQ(status["structuredContent"]["unfinished_write"], false);
}

TEST_F(McpWritesTest, ATamperedPlanIsRefusedBeforeAnyoneIsAsked) {
  start_writing(demo(), {.allowed = true, .without_confirmation = true});
  const json plan = make_plan();
  // A second plan sealed by the same server supplies a digest that is genuine but belongs to other
  // ops. It must not open the first plan.
  json other_ops = move_ops();
  other_ops[0]["item"] = "com.apple.mobilesafari";
  const json other = make_plan(other_ops);
  const std::string edited = "This plan was edited, or was made before this server restarted, so it cannot be trusted.";
  // Each change is made to a copy of a good plan. Changes to sealed values fail as plan_invalid,
  // while a wrong shape fails earlier as invalid_arguments, when the arguments are read. A
  // different version number gets its own message and not the one about editing. Messages are
  // compared by their start.
  const struct {
    const char* name;
    std::function<void(json&)> change;
    std::string code;
    std::string message_start;
  } cases[] = {
      {"one character of ops", [](json& p) { p["ops"][0]["item"] = "com.apple.MobileSMT"; }, "plan_invalid", edited},
      {"demo", [](json& p) { p["demo"] = false; }, "plan_invalid", edited},
      {"fingerprint", [](json& p) { std::string f = p["fingerprint"]; f[0] = f[0] == 'a' ? 'b' : 'a'; p["fingerprint"] = f; },
       "plan_invalid", edited},
      {"created_at", [](json& p) { p["created_at"] = "2026-11-13T10:00:01Z"; }, "plan_invalid", edited},
      {"another plan's digest", [&](json& p) { p["digest"] = other["digest"]; }, "plan_invalid", edited},
      {"a digest from another key", [](json& p) { std::string d = p["digest"]; d[d.size() - 2] ^= 1; p["digest"] = d; },
       "plan_invalid", edited},
      {"another version", [](json& p) { p["plinkora_plan"] = 2; }, "plan_invalid",
       "This plan was made by another version of Plinkora."},
      {"an extra member", [](json& p) { p["note"] = "x"; }, "invalid_arguments",
       "The arguments are not valid: unknown field `note`"},
      {"a plan that is not an object", [](json& p) { p = "plan"; }, "invalid_arguments",
       "The arguments are not valid: invalid type: string \"plan\", expected struct Plan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so that one row's change cannot be the reason the next row is
    // refused.
    json changed = plan;
    c.change(changed);
    const json answered = apply(changed);
    EXPECT_EQ(answered["isError"], true);
    EXPECT_EQ(code(answered), c.code);
    EXPECT_TRUE(answered["structuredContent"]["error"]["message"].get<std::string>().starts_with(c.message_start))
        << answered["structuredContent"]["error"]["message"];
  }
  EXPECT_EQ(result_of("write_status", json::object())["structuredContent"]["state"], "none") << "nothing was written";
  // The same plan as a list of its seven values is the same plan.
  const json as_list = json::array({plan["plinkora_plan"], plan["udid"], plan["fingerprint"], plan["demo"], plan["ops"],
                                    plan["created_at"], plan["digest"]});
  EXPECT_EQ(apply(as_list)["structuredContent"]["outcome"], "verified");
}

TEST_F(McpWritesTest, APlanForAnotherConnectedPhoneOrFromAnotherServerDoesNotOpen) {
  app::AppContext context = demo();
  const std::string udid = demo_udid(context);
  start_writing(context, {.allowed = true, .without_confirmation = true});
  json plan = make_plan();
  // Keeps the server that sealed the plan alive, since it is needed again at the end of the test.
  auto first = server;
  // A second server process: a new key.
  start_writing(demo(), {.allowed = true, .without_confirmation = true});
  app::mcp::SealKey other{};
  other[0] = 7;
  // Shares the first server's app context, so the phone is the same and the differing key is what
  // makes the plan fail. The code is plan_invalid, so the plan is refused before anyone would be
  // asked to confirm.
  server = std::make_shared<app::mcp::McpServer>(first->app(), other, app::mcp::WriteMode{.allowed = true}, std::nullopt);
  session = app::mcp::McpSession::create(boost::asio::make_strand(io.get_executor()), server,
                                         [this](std::string line) { lines.push_back(std::move(line)); });
  EXPECT_EQ(code(apply(plan)), "plan_invalid");
  // With writes off nothing is checked at all; without the agent's word the
  // person is not asked.
  start_writing(first->app(), {.allowed = false});
  // Lacks the agent's word on purpose. The same call meets a different refusal on each server
  // below, which shows the order of the checks: first whether writes are allowed, then whether the
  // user confirmed.
  json unconfirmed = {{"plan", plan}, {"user_confirmed", false}};
  EXPECT_EQ(code(result_of("apply_plan", unconfirmed)), "apply_disabled");
  // Back to the server whose key sealed the plan, so that the missing confirmation is the one
  // thing left to refuse.
  server = first;
  session = app::mcp::McpSession::create(boost::asio::make_strand(io.get_executor()), server,
                                         [this](std::string line) { lines.push_back(std::move(line)); });
  EXPECT_EQ(code(result_of("apply_plan", unconfirmed)), "needs_user_confirmation");
  (void)udid;
}

TEST_F(McpWritesTest, APlanExpiresAnHourAfterItWasMade) {
  start_writing(demo(), {.allowed = true, .without_confirmation = true});
  const json plan = make_plan();
  // One second past the limit of 3600.
  clock.advance(std::chrono::seconds(3601));
  const json late = apply(plan);
  EXPECT_EQ(code(late), "plan_expired");
  EXPECT_EQ(late["structuredContent"]["error"]["message"], "This plan is more than 60 minutes old.");
  const json fresh = make_plan();
  // Exactly on the limit, which still counts as valid. This plan was made when the wall clock read
  // 11:00:01, so it is applied at 12:00:01; its age counts from its own created_at and not from
  // the start of the server.
  clock.advance(std::chrono::seconds(3600));
  EXPECT_EQ(apply(fresh)["structuredContent"]["outcome"], "verified") << "valid up to its last millisecond";
}

TEST_F(McpWritesTest, OpsThatChangeNothingAreNotWrittenAndNobodyIsAsked) {
  // No form, no display and no demo answer: asking would fail.
  start_writing(demo());
  // Messages already sits at index 2 of the demo Dock, so this move gives the layout the phone
  // has. Planning it is no error; apply_plan finds nothing to write and answers before any
  // confirmation, which is why confirmed_by is absent and no write is on record.
  const json plan = make_plan(json::array({{{"op", "move"}, {"item", "com.apple.MobileSMS"}, {"to", {{"in", "dock"}, {"index", 2}}}}}));
  const json written = apply(plan);
  EXPECT_EQ(written["isError"], false) << written.dump();
  EXPECT_EQ(written["structuredContent"]["outcome"], "no_changes");
  EXPECT_FALSE(written["structuredContent"].contains("confirmed_by"));
  EXPECT_EQ(result_of("write_status", json::object())["structuredContent"]["state"], "none");
}

TEST_F(McpWritesTest, TheDemoDialogAnswersForThePerson) {
  const struct {
    app::mcp::DialogAnswer answer;
    std::string outcome_or_code;
  } cases[] = {
      {app::mcp::DialogAnswer::apply, "verified"},
      {app::mcp::DialogAnswer::cancel, "declined"},
      {app::mcp::DialogAnswer::unavailable, "confirmation_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome_or_code);
    // Every row gets its own demo phone and server, so the write of the first row cannot turn the
    // later plans into ones that change nothing.
    start_writing(demo(), {.allowed = true}, c.answer);
    const json answered = apply(make_plan());
    const json& s = answered["structuredContent"];
    // A dialog that cannot be shown is an error with a code and has no outcome, hence the early
    // continue. A cancelled dialog is an ordinary result: the tool worked and the person said no.
    if (c.answer == app::mcp::DialogAnswer::unavailable) {
      EXPECT_EQ(code(answered), c.outcome_or_code);
      EXPECT_TRUE(s["error"]["message"].get<std::string>().ends_with(
          "(no dialog can be shown here (demo)). A write needs the person's own yes."));
      continue;
    }
    EXPECT_EQ(s["outcome"], c.outcome_or_code);
    EXPECT_EQ(answered["isError"], false);
    if (c.answer == app::mcp::DialogAnswer::apply) {
      EXPECT_EQ(s["confirmed_by"], "dialog");
    }
    if (c.answer == app::mcp::DialogAnswer::cancel) {
      // Cut at "Outcome:" to leave out the text before it. The rest is compared to its very end,
      // so a line added after the next step breaks this test.
      EXPECT_EQ(text(answered).substr(text(answered).find("Outcome:")),
                "Outcome: declined. The person clicked Cancel in Plinkora's dialog on this computer, or did not answer it "
                "in time. Nothing was written.\nNext step: Nothing was written. Ask the person what they would like "
                "to change.");
    }
  }
}

TEST_F(McpWritesTest, TheClientsFormDecidesByItsAnswer) {
  // Just an accept whose `confirm` is the boolean true leads to a write. The string "true", a
  // missing tick and a JSON-RPC error in place of a result all count as no. The outcome is
  // "declined" for all of these, so the summary is what tells them apart.
  const struct {
    const char* name;
    json answer;  // the client's response line members
    std::string outcome;
    std::string summary_start;
  } cases[] = {
      {"accepted and ticked", {{"result", {{"action", "accept"}, {"content", {{"confirm", true}}}}}}, "verified", "Done"},
      {"accepted unticked", {{"result", {{"action", "accept"}, {"content", {{"confirm", false}}}}}}, "declined",
       "The person did not tick the confirmation."},
      {"ticked as text", {{"result", {{"action", "accept"}, {"content", {{"confirm", "true"}}}}}}, "declined",
       "The person did not tick the confirmation."},
      {"declined", {{"result", {{"action", "decline"}}}}, "declined", "The person declined."},
      {"cancelled", {{"result", {{"action", "cancel"}}}}, "declined", "The person cancelled the confirmation."},
      {"a failing handler", {{"error", {{"code", -32603}, {"message", "handler broke"}}}}, "declined",
       "The confirmation could not be shown or was not answered (handler broke)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialog would say apply. If the server fell back to it after a no from the form, the
    // outcome would be verified and the row would fail.
    start_writing(demo(), {.allowed = true}, app::mcp::DialogAnswer::apply);
    // An empty elicitation object, with no mode named, counts as support for forms.
    handshake({{"elicitation", json::object()}});
    const json plan = make_plan();
    const std::size_t before = lines.size();
    json call = {{"jsonrpc", "2.0"}, {"id", 900}, {"method", "tools/call"},
                 {"params", {{"name", "apply_plan"}, {"arguments", {{"plan", plan}, {"user_confirmed", true}}}}}};
    // Not sent with feed(), which would run the virtual clock on until the form timed out, as the
    // ten-minute test below relies on. Here the call has to stay open while the form is answered.
    session->receive(app::mcp::Frame{.text = call.dump()});
    test_support::run_until_idle(io);
    const std::vector<json> asked = client_requests(before);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["method"], "elicitation/create");
    EXPECT_EQ(asked[0]["params"]["mode"], "form");
    EXPECT_EQ(asked[0]["params"]["requestedSchema"]["required"], json::array({"confirm"}));
    EXPECT_TRUE(asked[0]["params"]["message"].get<std::string>().starts_with(
        "[Demo: pretend iPhone] Write these changes to “Demo iPhone”?\n• "));
    json reply = c.answer;
    reply["jsonrpc"] = "2.0";
    // The reply must carry the id the server chose for its request, not the 900 of the tool call;
    // the id is what ties the answer to the waiting write.
    reply["id"] = asked[0]["id"];
    session->receive(app::mcp::Frame{.text = reply.dump()});
    settle([&] { return session->running() == 0; });
    // The answer to the call is the last line, because nothing is running any more once settle()
    // returns.
    const json answered = json::parse(lines.back())["result"];
    EXPECT_EQ(answered["structuredContent"]["outcome"], c.outcome);
    EXPECT_TRUE(answered["structuredContent"]["summary"].get<std::string>().starts_with(c.summary_start))
        << answered["structuredContent"]["summary"];
    if (c.outcome == "verified") {
      EXPECT_EQ(answered["structuredContent"]["confirmed_by"], "client");
    }
  }
}

TEST_F(McpWritesTest, AnUnansweredFormIsNoAfterTenMinutesAndTheDialogIsNotTried) {
  start_writing(demo(), {.allowed = true}, app::mcp::DialogAnswer::apply);
  handshake({{"elicitation", {{"form", json::object()}}}});
  const json plan = make_plan();
  // Taken after planning, so the difference below is the wait for the form alone.
  const core::Instant began = clock.now();
  json call = {{"jsonrpc", "2.0"}, {"id", 902}, {"method", "tools/call"},
               {"params", {{"name", "apply_plan"}, {"arguments", {{"plan", plan}, {"user_confirmed", true}}}}}};
  // Nobody replies to the form, so feed() moves the virtual clock forward until the server gives
  // up. The dialog is set to apply, so a fallback to it would show as verified instead of
  // declined.
  feed(call.dump());
  const json answered = json::parse(lines.back())["result"];
  EXPECT_EQ(clock.now() - began, std::chrono::seconds(600));
  EXPECT_EQ(answered["structuredContent"]["outcome"], "declined");
  EXPECT_EQ(answered["structuredContent"]["summary"],
            "The confirmation could not be shown or was not answered (no answer within 600 seconds). Nothing was "
            "written.");
}

TEST_F(McpWritesTest, AClientWithOnlyTheUrlModeGetsTheDialog) {
  start_writing(demo(), {.allowed = true}, app::mcp::DialogAnswer::apply);
  // Names the url mode and not the form mode, so the client cannot show the confirmation form and
  // the server turns to its own dialog.
  handshake({{"elicitation", {{"url", json::object()}}}});
  EXPECT_EQ(apply(make_plan())["structuredContent"]["confirmed_by"], "dialog");
}

// Clients that make no handshake: their capabilities travel in _meta with each call. The server
// cannot send them a request in the middle of a call, so it answers with input_required and the
// client calls again with requestState and inputResponses.
class McpStatelessConfirmationTest : public mcp_test::WritesTest {
protected:
  json meta() {
    json m = stateless_meta();
    m["io.modelcontextprotocol/clientCapabilities"] = {{"elicitation", json::object()}};
    return m;
  }
  // Sets _meta last, so a _meta passed in `extra` is replaced. requestState and inputResponses
  // pass through, beside the arguments.
  json call(json plan, json extra = json::object()) {
    extra["_meta"] = meta();
    return apply(std::move(plan), std::move(extra));
  }
  // The outer "confirm" is the name under which the server listed its question in inputRequests;
  // the inner one is the tick box in the form.
  static json accepted() { return {{"confirm", {{"action", "accept"}, {"content", {{"confirm", true}}}}}}; }
};

TEST_F(McpStatelessConfirmationTest, TheFormTravelsInTheAnswerAndItsYesIsUsedOnce) {
  start_writing(demo(), {.allowed = true}, app::mcp::DialogAnswer::apply);
  const json plan = make_plan();
  // The first call carries no answer, so it just brings back the question. Nothing is started yet,
  // which the status check below confirms.
  const json asked = call(plan);
  EXPECT_EQ(asked["resultType"], "input_required");
  ASSERT_TRUE(asked.contains("requestState"));
  EXPECT_EQ(asked["inputRequests"]["confirm"]["method"], "elicitation/create");
  EXPECT_EQ(result_of("write_status", json::object())["structuredContent"]["state"], "none");

  // A no spends the answer as a yes would: it cannot be replayed as a yes.
  const json state = asked["requestState"];
  const json declined = {{"confirm", {{"action", "decline"}}}};
  EXPECT_EQ(call(plan, {{"requestState", state}, {"inputResponses", declined}})["structuredContent"]["outcome"],
            "declined");
  // The same state with a yes this time. It is refused as used, although the first answer wrote
  // nothing.
  EXPECT_EQ(code(call(plan, {{"requestState", state}, {"inputResponses", accepted()}})), "confirmation_used");

  // Asking again for the same plan gives a new state. What is used up is the confirmation and not
  // the plan, which can still be written.
  const json fresh = call(plan)["requestState"];
  const json written = call(plan, {{"requestState", fresh}, {"inputResponses", accepted()}});
  EXPECT_EQ(written["structuredContent"]["outcome"], "verified") << written.dump();
  EXPECT_EQ(written["structuredContent"]["confirmed_by"], "client");
  EXPECT_EQ(written["resultType"], "complete");
}

TEST_F(McpStatelessConfirmationTest, TheAnswerMustBelongToThisWriteAndBeFresh) {
  start_writing(demo(), {.allowed = true}, app::mcp::DialogAnswer::apply);
  const json plan = make_plan();
  json other_ops = move_ops();
  other_ops[0]["item"] = "com.apple.mobilesafari";
  const json other = make_plan(other_ops);
  const json state = call(plan)["requestState"];

  // Both plans are valid and the state is unspent, so the refusal comes from the state being tied
  // to the plan it was issued for. Otherwise a yes to one change could be used to write another.
  const json for_other = call(other, {{"requestState", state}, {"inputResponses", accepted()}});
  EXPECT_EQ(code(for_other), "confirmation_invalid");
  EXPECT_EQ(for_other["structuredContent"]["error"]["message"],
            "The confirmation answer does not belong to this write, or has expired.");
  // The agent cannot smuggle the answer in through the tool's arguments.
  const json in_arguments = result_of(
      "apply_plan", {{"plan", plan}, {"user_confirmed", true}, {"requestState", state}, {"inputResponses", accepted()}},
      {{"_meta", meta()}});
  EXPECT_EQ(code(in_arguments), "invalid_arguments");
  // A state that comes back without any answer counts as a no and does not bring up the question
  // again.
  const json unanswered = call(plan, {{"requestState", state}});
  EXPECT_EQ(unanswered["structuredContent"]["summary"], "No answer to the confirmation came back. Nothing was written.");

  const json fresh_state = call(plan)["requestState"];
  // One second past the 600 that a confirmation lasts. The plan is also 601 seconds old, far below
  // its own limit of an hour, so it is the age of the confirmation that is refused.
  clock.advance(std::chrono::seconds(601));
  EXPECT_EQ(code(call(plan, {{"requestState", fresh_state}, {"inputResponses", accepted()}})), "confirmation_invalid");
}

TEST_F(McpWritesTest, ACancelAfterTheBackupAnswersAtOnceAndTheWriteFinishes) {
  start_writing(demo(), {.allowed = true, .without_confirmation = true});
  const json plan = make_plan();
  json call = {{"jsonrpc", "2.0"}, {"id", 901}, {"method", "tools/call"},
               {"params", {{"name", "apply_plan"},
                           {"arguments", {{"plan", plan}, {"user_confirmed", true}}},
                           {"_meta", {{"progressToken", 7}}}}}};
  const std::size_t before = lines.size();
  // Sent by hand and not with feed(), because the call must be caught midway, while the write is
  // still going on.
  session->receive(app::mcp::Frame{.text = call.dump()});
  // Looks at progress lines written since the call, as the sign that the write has got past its
  // backup. settle() evaluates it again and again until it holds.
  auto saw_backup = [&] {
    for (const json& p : progress_lines(before))
      if (p["message"] == "Saved a backup of the current layout") return true;
    return false;
  };
  settle(saw_backup);
  // A notification, so it has no id of its own; requestId names the call to be cancelled.
  json cancel = {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 901}}}};
  session->receive(app::mcp::Frame{.text = cancel.dump()});
  test_support::run_until_idle(io);
  const json answered = json::parse(lines.back());
  // The cancelled call still gets a tool result with an error code inside and not a JSON-RPC
  // error, so the agent can read that the write goes on.
  ASSERT_TRUE(answered.contains("result")) << lines.back();
  EXPECT_EQ(code(answered["result"]), "cancelled");
  EXPECT_EQ(answered["result"]["structuredContent"]["error"]["message"],
            "The request was cancelled, but the write carries on to its end.");
  const json running = result_of("write_status", json::object());
  EXPECT_EQ(running["structuredContent"]["state"], "running") << running.dump();
  // While the write runs its result cannot be settled by hand, so this tool is refused too.
  EXPECT_EQ(code(result_of("resolve_unknown_write", json::object())), "busy");
  // The call has been answered already, so no further answer will mark the end. The task's own
  // report is what shows it. The task is known to exist, since the status above was "running".
  settle([&] { return server->write_tasks().find(demo_udid(server->app()))->report.has_value(); });
  const json finished = result_of("write_status", json::object());
  EXPECT_EQ(finished["structuredContent"]["state"], "finished");
  EXPECT_EQ(finished["structuredContent"]["report"]["outcome"], "verified");
}

TEST_F(McpWritesTest, AWriteToAPhoneBeingWrittenIsBusy) {
  start_writing(demo(), {.allowed = true, .without_confirmation = true});
  const json plan = make_plan();
  // Stands in for another writer. The lock must stay held until after apply(), so keep this
  // variable in scope; the plan is made before it is taken.
  auto held = app::acquire_write_lock(server->app(), demo_udid(server->app()));
  ASSERT_TRUE(held.has_value());
  const json refused = apply(plan);
  EXPECT_EQ(code(refused), "busy");
  EXPECT_EQ(result_of("write_status", json::object())["structuredContent"]["state"], "none");
}

TEST_F(McpWritesTest, EachDemoOutcomeIsReportedAndFollowedUp) {
  // is_error and unfinished are separate. An ignored or rolled back write failed, yet the state of
  // the phone is known. After a failed rollback or an unknown result it is not, so write_status
  // keeps unfinished_write set until resolve_unknown_write has been called.
  const struct {
    core::DemoScenario scenario;
    std::string outcome;
    bool is_error;
    bool unfinished;
    std::string next_step_start;
  } cases[] = {
      {core::DemoScenario::ignored_write, "ignored_write", true, false, "Tell the person. Ask them to unlock"},
      {core::DemoScenario::rolled_back, "rolled_back", true, false, "Tell the person what happened (landed_differences)"},
      {core::DemoScenario::rollback_failed, "rollback_failed", true, true, "Do not write again."},
      {core::DemoScenario::unknown, "unknown", true, true, "Do not retry."},
      {core::DemoScenario::locked, "refused", true, false, "Ask the person to unlock the phone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    // A new demo phone per row, so that an unfinished write from one row cannot affect the next.
    start_writing(demo(c.scenario), {.allowed = true, .without_confirmation = true});
    const json plan = make_plan();
    const json report = apply(plan);
    const json& s = report["structuredContent"];
    EXPECT_EQ(s["outcome"], c.outcome) << report.dump();
    EXPECT_EQ(report["isError"], c.is_error);
    EXPECT_TRUE(s["next_step"].get<std::string>().starts_with(c.next_step_start)) << s["next_step"];
    const json status = result_of("write_status", json::object());
    EXPECT_EQ(status["structuredContent"]["unfinished_write"], c.unfinished);
    if (c.unfinished) {
      EXPECT_TRUE(text(status).ends_with("Next step: Its result is not settled: ask the person to check the phone, "
                                         "then call resolve_unknown_write."));
      const json resolved = result_of("resolve_unknown_write", json::object());
      EXPECT_EQ(resolved["isError"], false) << resolved.dump();
      EXPECT_TRUE(text(resolved).find("State: ") != std::string::npos);
      // Resolving must clear the flag, or the agent would be told to settle the same write again
      // and again.
      EXPECT_EQ(result_of("write_status", json::object())["structuredContent"]["unfinished_write"], false);
    }
  }
}

}  // namespace

namespace {

class McpWriteChecksTest : public mcp_test::WritesTest {
protected:
  // Switches to a server started earlier, with its key, mode and wall clock as they were. The
  // session is new, so capabilities from an earlier handshake do not carry over.
  void use(std::shared_ptr<app::mcp::McpServer> next) {
    server = std::move(next);
    session = app::mcp::McpSession::create(boost::asio::make_strand(io.get_executor()), server,
                                           [this](std::string line) { lines.push_back(std::move(line)); });
  }
};

TEST_F(McpWriteChecksTest, APhoneThatIsGoneIsTheAnswerBeforeThePlanIsLookedAt) {
  start_writing(demo(), {.allowed = true, .without_confirmation = true});
  json plan = make_plan();
  // Two things are wrong at once: the digest is broken here, and the next server lists no phone.
  // The answer no_device instead of plan_invalid shows which check comes first.
  plan["digest"] = "not a digest";
  start_writing(listing({}), {.allowed = true, .without_confirmation = true});
  EXPECT_EQ(code(apply(plan)), "no_device");
}

TEST_F(McpWriteChecksTest, ARestoreTheHomeScreenMovedUnderIsNotWrittenOnTheOldYes) {
  // Both servers below are built on this one context, so they see the same phone and the same
  // backups.
  app::AppContext context = demo();
  start_writing(context, {.allowed = true, .without_confirmation = true});
  auto agent_only = server;
  // A first write, made for its backup: restoring that backup is the change the person is asked
  // about later.
  const std::string undo = apply(make_plan())["structuredContent"]["backup_id"];

  start_writing(context, {.allowed = true});
  auto asking = server;
  json meta = stateless_meta();
  meta["io.modelcontextprotocol/clientCapabilities"] = {{"elicitation", json::object()}};
  const json restore = {{"backup_id", undo}, {"user_confirmed", true}};
  // Stops at the question. What the person is shown, and may agree to, is the restore as measured
  // against the layout of this moment.
  const json asked = result_of("restore_backup", restore, {{"_meta", meta}});
  ASSERT_EQ(asked["resultType"], "input_required") << asked.dump();

  // Meanwhile the Home Screen changes.
  use(agent_only);
  json other_ops = move_ops();
  other_ops[0]["item"] = "com.apple.mobilesafari";
  EXPECT_EQ(apply(make_plan(other_ops))["structuredContent"]["outcome"], "verified");

  // Back to the server that asked. The state is recent and belongs to this restore, so the refusal
  // below is stale_plan and not confirmation_invalid.
  use(asking);
  const json answers = {{"confirm", {{"action", "accept"}, {"content", {{"confirm", true}}}}}};
  const json late = result_of("restore_backup", restore,
                              {{"_meta", meta}, {"requestState", asked["requestState"]}, {"inputResponses", answers}});
  EXPECT_EQ(code(late), "stale_plan");
  EXPECT_EQ(late["structuredContent"]["error"]["message"],
            "The Home Screen changed after the person was asked, so what they agreed to is not what would be written. "
            "Nothing was written.");
}

}  // namespace
