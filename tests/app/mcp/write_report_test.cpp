/*
 * Checks what people and agents are told before, during and after a write. The text functions are
 * tested with reports and confirmation requests built by hand, so each sentence can be compared
 * exactly. The fixtures built on WritesTest instead run a server through planning, applying,
 * restoring and a task that breaks. The backup id is the thread between these parts: a report
 * carries it, the next step offers it as the undo, and list_backups and restore_backup accept it.
 */
#include "app/mcp/write_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "app/mcp/agent_text.h"
#include "app/mcp/confirmation.h"
#include "app/mcp/write_task.h"
#include "core/diff.h"
#include "tests/app/mcp/writes_fixture.h"
#include "tests/support/hostile_names.h"

namespace {

using nlohmann::json;
using core::Outcome;

// Leaves the refusal, advice, validation and steps unset, so the tests see which sentences appear
// when a report says nothing more than its outcome.
core::ApplyReport report_of(std::string kind, Outcome outcome, std::optional<std::string> backup_id) {
  core::ApplyReport report;
  report.udid = "U1";
  report.kind = std::move(kind);
  report.outcome = outcome;
  report.backup_id = std::move(backup_id);
  return report;
}

TEST(McpWriteReport, OutcomesGiveTheirSentencesAndNextSteps) {
  const struct {
    const char* name;
    core::ApplyReport report;
    std::string summary;
    // The advice depends on the outcome and on whether there is a backup: without an id, as in the
    // rolled-back row, no restore is offered. After an unknown outcome the agent must not retry,
    // since the first write may already have reached the phone.
    std::string next_step;
  } cases[] = {
      {"a verified restore", report_of("restore", Outcome::verified, "b1"),
       "Done: the phone shows the restored layout; it was read back and checked.",
       "Tell the person it is done. To undo it later, restore_backup with backup_id b1 (with the person's OK)."},
      {"a rolled-back apply without a backup", report_of("apply", Outcome::rolled_back, std::nullopt),
       "The change did not land as planned, so the old layout was put back and checked. Nothing was lost.",
       "Tell the person what happened (landed_differences). Do not repeat the same plan; call read_layout and try a "
       "smaller plan, with their OK."},
      {"an unknown apply", report_of("apply", Outcome::unknown, "b2"),
       "The change was sent but the phone could not be read back, so the result is unknown.",
       "Do not retry. Ask the person to check that the phone is connected and unlocked and to look at its Home Screen, "
       "then call resolve_unknown_write, which reads the phone and says which layout it shows. If the layout is wrong "
       "after that, offer restore_backup with backup_id b2, the layout from before this write (not whichever backup "
       "is newest), with the person's OK."},
      {"a refusal without its reason", report_of("apply", Outcome::refused, std::nullopt), "Nothing was written.",
       "Tell the person what happened."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const app::mcp::OutcomeTexts texts = app::mcp::outcome_texts(c.report);
    EXPECT_EQ(texts.summary, c.summary);
    EXPECT_EQ(texts.next_step, c.next_step);
    // Among these outcomes just `verified` counts as ok. A rollback that worked is still not the
    // change the person asked for.
    EXPECT_EQ(texts.ok, c.report.outcome == Outcome::verified);
  }
}

TEST(McpWriteReport, ARefusedInvalidPlanListsItsRuleErrors) {
  core::ApplyReport report = report_of("apply", Outcome::refused, std::nullopt);
  // The reason "invalid_plan" comes from the type held in the refusal, while the sentence after
  // "Reason:" in the text comes from `advice`.
  report.refusal = core::Refusal{core::Refusal::InvalidPlan{}};
  report.advice = "The changes break the rules.";
  report.validation = core::Validation{};
  // The control character is replaced by a space and not removed, which is why the expected text
  // has two spaces after "Dock".
  core::push_issue(*report.validation, core::IssueCode::dock_over_capacity, std::nullopt, "The Dock\x01 is full.");
  core::push_issue(*report.validation, core::IssueCode::dock_over_capacity, "x", "Second.");
  // Step names are internal words; the report adds a label in plain language for each, as checked
  // for "validate" below. One step has an empty detail and the other does not, to cover both
  // cases.
  report.steps = {{.name = "lock", .ok = true, .ms = 3, .detail = ""}, {.name = "validate", .ok = false, .ms = 1, .detail = "two"}};
  const app::mcp::ToolAnswer answer = app::mcp::apply_report_json(report, app::mcp::ConfirmedBy::dialog);
  EXPECT_TRUE(answer.is_error);
  EXPECT_EQ(answer.structured["validation_errors"].size(), 2u);
  EXPECT_EQ(answer.structured["refusal"]["reason"], "invalid_plan");
  EXPECT_FALSE(answer.structured["steps"][0].contains("detail")) << "an empty detail is left out";
  EXPECT_EQ(answer.structured["steps"][1]["label"], "Checked the new layout against Home Screen rules");
  EXPECT_EQ(answer.text,
            "Outcome: refused. Nothing was written.\n"
            "Confirmed by: the person, in Plinkora's dialog on this computer.\n"
            "Reason: The changes break the rules.\n"
            "  - The Dock  is full.\n"
            "  - Second.\n"
            "Next step: Call read_layout and plan_changes again with fixed ops.");
}

TEST(McpConfirmationText, LongListsAreCutAndTheNameIsCleaned) {
  app::mcp::ConfirmationRequest request{.question = "Write these changes to “P”?",
                                        .phone_name = "Kitchen\x1b[2J iPad",
                                        .action = "write changes to the Home Screen"};
  // The changes are numbered 0 to 24. The form shows 20 of them, ending with "change 19", and
  // counts the other 5; the dialog shows 12, ending with "change 11", and counts the other 13.
  for (int i = 0; i < 25; ++i) request.changes.push_back("change " + std::to_string(i));
  const std::string form = app::mcp::form_text(request, false);
  EXPECT_NE(form.find("• change 19\n• and 5 more\n"), std::string::npos);
  EXPECT_EQ(form.find("change 20"), std::string::npos);
  const std::string dialog = app::mcp::dialog_text(request, false);
  EXPECT_TRUE(dialog.starts_with("An AI agent asks to write changes to the Home Screen on “Kitchen [2J iPad”.\n\n25 "
                                 "changes:\n"))
      << dialog;
  EXPECT_NE(dialog.find("• change 11\n• and 13 more\n"), std::string::npos);
  // Covers the singular heading and both sides of the dialog's limit: 12 changes fit without a
  // closing line, and with 13 the last one is replaced by "and 1 more". The heading gives the full
  // number either way.
  const struct {
    std::size_t count;
    std::string header;
    bool more;
  } sizes[] = {{1, "1 change:\n", false}, {2, "2 changes:\n", false}, {12, "12 changes:\n", false}, {13, "13 changes:\n", true}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.count);
    // The first pass shrinks the list to one entry and later passes grow it again with empty
    // strings. That is enough here, because only the count and the closing line are checked.
    request.changes.resize(c.count);
    const std::string shown = app::mcp::dialog_text(request, true);
    EXPECT_TRUE(shown.starts_with("[Demo: pretend iPhone, nothing real is changed]\n"));
    EXPECT_NE(shown.find(c.header), std::string::npos);
    EXPECT_EQ(shown.find("• and 1 more\n") != std::string::npos, c.more);
  }
  // With no changes to list, both texts say so in a sentence, so the person is never asked to
  // approve an empty list. The dialog sets it as its own paragraph and the form as a bullet.
  request.changes.clear();
  EXPECT_NE(app::mcp::dialog_text(request, false).find("\n\nChanges that cannot be put in words"), std::string::npos);
  EXPECT_NE(app::mcp::form_text(request, false).find("\n• Changes that cannot be put in words"), std::string::npos);
}

// What the person approves is what is written: a name from the phone or
// the agent shows in the dialog and the form on its own line, in its own
// order, and with its invisible characters in sight.
TEST(McpConfirmationText, HostileNamesCannotReshapeTheDialog) {
  for (const test_support::HostileName& c : test_support::hostile_names()) {
    SCOPED_TRACE(c.what);
    // The question is built with a name that quoted_name has already prepared, while phone_name
    // goes in raw, so the dialog has to clean that one itself.
    app::mcp::ConfirmationRequest request{.question = "Write these changes to " + app::mcp::quoted_name(c.name) + "?",
                                          .phone_name = c.name,
                                          .action = "write changes to the Home Screen"};
    // As the apply tool builds it: the model's sentences, cleaned.
    const std::vector<core::ContainerChange> changes = {
        core::FolderRenamed{"folder:Work", "Work", c.name},
        core::Moved{"com.example.a", c.name, core::DockList{}, core::FolderList{"folder:x", c.name, 0}},
    };
    // describe_diff puts names into its sentences as they are. Cleaning comes after it and works
    // on the whole sentence, so names inside a change are covered too.
    for (const std::string& line : core::describe_diff(changes)) request.changes.push_back(app::mcp::clean_text(line));
    const std::string dialog = app::mcp::dialog_text(request, false);
    // The full text is compared, so a name that added a line or changed the order anywhere would
    // fail. Both changes carry the name, once as a new folder name, once as an app and once as the
    // folder it moves to.
    EXPECT_EQ(dialog, "An AI agent asks to write changes to the Home Screen on “" + c.shown + "”.\n\n2 changes:\n" +
                          "• Renamed the “Work” folder to “" + c.shown + "”\n" + "• Moved " + c.shown +
                          " from the Dock to the “" + c.shown + "” folder\n" +
                          "\nA backup is saved first. Apply only if you asked for this. No answer within 60 seconds "
                          "counts as Cancel.");
    // The form opens with the question, which the dialog leaves out, and the bullets follow on the
    // very next line.
    const std::string form = app::mcp::form_text(request, false);
    EXPECT_TRUE(form.starts_with("Write these changes to “" + c.shown + "”?\n• Renamed the “Work” folder to “" +
                                 c.shown + "”\n• Moved "))
        << form;
  }
}

class McpWriteTaskTest : public mcp_test::WritesTest {};

TEST_F(McpWriteTaskTest, AWriteTaskThatEndsAbnormallyIsFinishedAsUnknown) {
  start_writing(demo(), {.allowed = true, .without_confirmation = true});
  app::WriteJob job = claim(server->app());
  // Copied now because the job is moved into run_write_task below, and the udid is needed
  // afterwards to look up the record.
  const std::string udid = job.device.udid;
  app::mcp::WriteRunner broken = [](app::AppContext, app::WriteJob, app::Progress progress) -> boost::asio::awaitable<core::ApplyReport> {
    // Reporting a step first makes the failure come after the write has begun, when nobody can say
    // what reached the phone.
    progress(core::Step{.name = "started", .ok = true});
    throw std::runtime_error("the task broke");
    // Never reached, but needed: co_return makes this lambda a coroutine. The exception is then
    // thrown when the awaitable is awaited, as in a real write, and not while the runner is being
    // called.
    co_return core::ApplyReport{};
  };
  app::mcp::ToolCall call;
  const json answered =
      drive(app::mcp::run_write_task(server, call, std::move(job), app::mcp::ConfirmedBy::agent, broken));
  // The caller gets an error that carries the exception's own text, while the stored record gets a
  // report of its own. Both are needed, as later calls see just the record.
  EXPECT_EQ(answered["structuredContent"]["error"]["code"], "internal");
  EXPECT_EQ(answered["structuredContent"]["error"]["message"], "The write task failed (the task broke).");
  const auto entry = server->write_tasks().find(udid);
  // The test stops here if there is no report, since the lines below read through both pointers.
  ASSERT_TRUE(entry && entry->report);
  EXPECT_EQ(entry->report->outcome, core::Outcome::unknown);
  EXPECT_TRUE(entry->report->advice.starts_with("The write stopped unexpectedly, so its result is unknown."));
  const json status = result_of("write_status", json::object());
  EXPECT_EQ(status["structuredContent"]["state"], "finished");
  // This call would be answered as busy if the broken task still held the phone. It reads the demo
  // phone, finds no write waiting to be settled and clears the matter.
  const json resolved = result_of("resolve_unknown_write", json::object());
  EXPECT_EQ(resolved["isError"], false) << "not busy for the life of the server";
  EXPECT_EQ(resolved["structuredContent"]["state"], "nothing_pending");
}

class McpPlanningTest : public mcp_test::WritesTest {};

TEST_F(McpPlanningTest, APlanThatCannotBeMadeSaysWhyWithoutAPlan) {
  start_writing(demo());
  // Empty ops are refused as an error of the call, before any plan is tried.
  const json empty = result_of("plan_changes", {{"ops", json::array()}});
  EXPECT_EQ(empty["structuredContent"]["error"]["message"], "ops is empty: give at least one edit.");
  // An op that names an unknown app is a different kind of failure: the answer has ok false and
  // op_error with the position of the op, counted from 0. No plan and no resulting layout may be
  // given, because the later ops were never worked out.
  const json missing = result_of(
      "plan_changes", {{"ops", json::array({{{"op", "move"}, {"item", "no.such.app"}, {"to", {{"in", "dock"}}}}})}});
  const json& s = missing["structuredContent"];
  EXPECT_EQ(missing["isError"], true);
  EXPECT_EQ(s["ok"], false);
  EXPECT_EQ(s["op_error"]["index"], 0);
  EXPECT_FALSE(s.contains("plan"));
  EXPECT_FALSE(s.contains("layout_after"));
  EXPECT_EQ(text(missing).find("Plan for"), std::string::npos);
  // The ops are valid here, so the fingerprint alone causes the refusal: it does not match the
  // layout that the phone shows now.
  const json stale = result_of("plan_changes", {{"ops", move_ops()}, {"fingerprint", std::string(64, 'a')}});
  EXPECT_EQ(code(stale), "stale_plan");
}

TEST_F(McpPlanningTest, BackupsAreListedNewestFirstWithTheUndoOfTheLastWrite) {
  start_writing(demo(), {.allowed = true, .without_confirmation = true});
  // The limit is raised to at least one. The demo phone comes with one sample backup, and since no
  // write made it, it is not offered as an undo.
  const json before = result_of("list_backups", {{"limit", 0}});
  EXPECT_EQ(before["structuredContent"]["backups"].size(), 1u) << "a limit of 0 shows one";
  EXPECT_FALSE(before["structuredContent"].contains("undo_backup_id")) << "the demo sample is no write's undo";
  // Applying the plan saves the old layout first, and the report names that backup.
  const json report = apply(make_plan());
  const std::string undo = report["structuredContent"]["backup_id"];
  // With a backup_id, list_backups also compares that backup with the phone as it is now. After
  // the write they differ, so restore_changes lists what a restore would alter.
  const json listed = result_of("list_backups", {{"backup_id", undo}});
  EXPECT_EQ(listed["structuredContent"]["undo_backup_id"], undo);
  EXPECT_EQ(listed["structuredContent"]["restore_unchanged"], false);
  EXPECT_FALSE(listed["structuredContent"]["restore_changes"].empty());
  // Restoring it puts the old layout back; then the phone shows it.
  const json restored = result_of("restore_backup", {{"backup_id", undo}, {"user_confirmed", true}});
  EXPECT_EQ(restored["structuredContent"]["outcome"], "verified") << restored.dump();
  const json again = result_of("list_backups", {{"backup_id", undo}});
  // The same question gets a new answer after the restore, because the comparison is made against
  // the current layout and not stored with the backup.
  EXPECT_EQ(again["structuredContent"]["restore_unchanged"], true);
  EXPECT_EQ(again["structuredContent"]["next_step"],
            "Nothing to restore: tell the person the phone already shows this backup.");
  // Restoring a layout that is already there ends as no_changes and not as a second verified
  // write.
  EXPECT_EQ(result_of("restore_backup", {{"backup_id", undo}, {"user_confirmed", true}})["structuredContent"]["outcome"],
            "no_changes");
  EXPECT_EQ(code(result_of("list_backups", {{"backup_id", "nope"}})), "backup_not_found");
}

}  // namespace
