// The step log and the report's JSON form.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "core/apply_report.h"
#include "core/step_log.h"
#include "tests/support/virtual_clock.h"

namespace {

using namespace std::chrono_literals;

TEST(EngineStepLog, StepsMeasureTheirOwnTimeAndTheObserverSeesThemFirst) {
  test_support::VirtualClock clock;
  std::vector<std::string> seen;
  core::StepLog* log_ptr = nullptr;
  core::StepLog log(clock, [&](const core::Step& step) {
    seen.push_back(step.name);
    EXPECT_EQ(log_ptr->report().steps.size() + 1, seen.size()) << "the observer runs before the step is stored";
  }, "u", "apply");
  log_ptr = &log;
  clock.advance(5s);
  const core::Instant began = log.now();
  clock.advance(1500us);
  log.record("lock", began, true);
  log.record("pending_check", log.now(), false, "detail");
  clock.advance(2s);
  const core::ApplyReport report = log.finish(core::Outcome::refused, "advice");
  ASSERT_EQ(report.steps.size(), 2u);
  EXPECT_EQ(report.steps[0].ms, 1u) << "1.5 ms rounds down";
  EXPECT_EQ(report.steps[1].ms, 0u) << "a step within one millisecond";
  EXPECT_EQ(report.total_ms, 7001u) << "the run's total counts from its start";
  EXPECT_EQ(seen, (std::vector<std::string>{"lock", "pending_check"}));
  EXPECT_EQ(report.kind, "apply");
  EXPECT_EQ(report.advice, "advice");
}

TEST(EngineReportJson, MembersInOrderOptionalOnesOnlyWhenPresent) {
  core::ApplyReport report;
  report.udid = "u";
  report.kind = "apply";
  report.outcome = core::Outcome::refused;
  report.refusal = core::Refusal{core::Refusal::OutOfTime{12500}};
  report.steps.push_back({"lock", true, 0, ""});
  report.advice = report.refusal->advice();
  report.total_ms = 12500;
  EXPECT_EQ(base::compact_json(core::to_json(report)),
            R"({"udid":"u","kind":"apply","outcome":"refused","refusal":{"reason":"out_of_time","elapsed_ms":12500},)"
            R"("steps":[{"name":"lock","ok":true,"ms":0,"detail":""}],"changes":[],"landed_differences":[],)"
            R"("notes":[],"advice":"Reading the phone took so long that writing and checking might not finish in )"
            R"(time, so nothing was written. Try again; keep the phone unlocked and connected by cable.",)"
            R"("total_ms":12500})");

  report.outcome = core::Outcome::verified;
  report.refusal.reset();
  report.backup = "/d/b.plist";
  report.backup_id = "b";
  report.validation = core::Validation{};
  report.advice = "a";
  EXPECT_EQ(base::compact_json(core::to_json(report)),
            R"({"udid":"u","kind":"apply","outcome":"verified","steps":[{"name":"lock","ok":true,"ms":0,"detail":""}],)"
            R"("backup":"/d/b.plist","backup_id":"b","changes":[],"validation":{"errors":[],"warnings":[]},)"
            R"("landed_differences":[],"notes":[],"advice":"a","total_ms":12500})");
}

TEST(EngineReportJson, RefusalReasonsAndTheirMembers) {
  using R = core::Refusal;
  const struct {
    R refusal;
    std::string json;
  } cases[] = {
      {R{R::Busy{}}, R"({"reason":"busy"})"},
      {R{R::PendingWriteFound{"2026-03-01T09:30:00Z", "apply", "/b/x.plist"}},
       R"({"reason":"pending_write","started_at":"2026-03-01T09:30:00Z","kind":"apply","backup":"/b/x.plist"})"},
      {R{R::ReadFailed{"e"}}, R"({"reason":"read_failed","error":"e"})"},
      {R{R::DeviceLocked{}}, R"({"reason":"device_locked"})"},
      {R{R::NoInstalledApps{}}, R"({"reason":"no_installed_apps"})"},
      {R{R::InstalledListIncomplete{{"a", "b"}}}, R"({"reason":"installed_list_incomplete","missing":["a","b"]})"},
      {R{R::StalePlan{"x", "y"}}, R"({"reason":"stale_plan","expected":"x","actual":"y"})"},
      {R{R::OpFailed{core::OpError{0, "move", "r"}}},
       R"({"reason":"op_failed","error":{"index":0,"op":"move","reason":"r"}})"},
      {R{R::InvalidPlan{}}, R"({"reason":"invalid_plan"})"},
      {R{R::BackupNotForDevice{"v"}}, R"({"reason":"backup_not_for_device","backup_udid":"v"})"},
      {R{R::BackupUnreadable{"e"}}, R"({"reason":"backup_unreadable","error":"e"})"},
      {R{R::Storage{"e"}}, R"({"reason":"storage","error":"e"})"},
      {R{R::OutOfTime{1}}, R"({"reason":"out_of_time","elapsed_ms":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(base::compact_json(c.refusal.to_json()), c.json);
  }
}

TEST(EngineReportJson, OutcomeWords) {
  using O = core::Outcome;
  const O all[] = {O::verified, O::ignored_write, O::rolled_back, O::rollback_failed, O::unknown, O::no_changes, O::refused};
  std::vector<std::string> words;
  for (O o : all) words.emplace_back(core::to_string(o));
  EXPECT_EQ(words, (std::vector<std::string>{"verified", "ignored_write", "rolled_back", "rollback_failed", "unknown",
                                             "no_changes", "refused"}));
}

TEST(EngineRefusalAdvice, PendingWriteTextsNameTheBackupAndNeverShowEmptyParentheses) {
  using R = core::Refusal;
  const struct {
    const char* name;
    R::PendingWriteFound found;
    std::string advice;
  } cases[] = {
      {"readable", {"2026-03-01T09:30:00Z", "apply", "/d/backups/20260301T093000Z-before-apply.plist"},
       "An earlier apply (started 2026-03-01T09:30:00Z) did not finish cleanly, so its result is unknown. Resolve "
       "the pending write first: it reads the phone, tells you which layout it shows, and clears the record. The "
       "layout from before that write is backup 20260301T093000Z-before-apply."},
      {"damaged", {"unreadable", "unknown", "/d/backups/20260301T093000Z-before-apply.plist"},
       "A record of an earlier write exists but cannot be read, so that write's result is unknown. Resolve the "
       "pending write first: it reads the phone, compares it with the newest backup "
       "(20260301T093000Z-before-apply), and clears the record."},
      {"damaged with no backup", {"unreadable", "unknown", ""},
       "A record of an earlier write exists but cannot be read, so that write's result is unknown, and there is no "
       "backup to compare the phone with. Resolve the pending write first: it reads the phone and clears the "
       "record; then look at the phone and check its layout."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string advice = R{c.found}.advice();
    EXPECT_EQ(advice, c.advice);
    EXPECT_EQ(advice.find("()"), std::string::npos);
  }
  const R incomplete{R::InstalledListIncomplete{{"a", "b", "c", "d", "e", "f"}}};
  EXPECT_EQ(incomplete.advice(),
            "The phone's list of installed apps is missing 6 that are on the Home Screen (a, b, c, d, e), so it is "
            "probably cut short, and writing with it could move App Library apps onto your pages. Nothing was "
            "written. Try again; if this keeps happening, unplug the phone and plug it back in.");
}

}  // namespace
