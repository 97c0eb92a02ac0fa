// The rollback's own failures: what it records, what it leaves on disk, and
// that nothing is sent unless its checks all passed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/demo_scenario.h"
#include "tests/core/engine_write_fixture.h"

namespace {

using core::Outcome;
using core::store_internal::ScopedFaultHook;
using core::store_internal::StoreStep;
using engine_fixture::EngineWriteTest;
using engine_fixture::move_on_page;
using ::testing::StartsWith;

using EngineRollback = EngineWriteTest;

// Each case starts from a write that lands wrongly, which makes the engine begin a rollback, and
// then breaks one step of it. A failed diagnostic copy is tolerated; the other failures stop the
// rollback before the old layout is sent.
TEST_F(EngineRollback, FailuresOnTheWayBack) {
  const struct {
    const char* name;
    // Called as each step is recorded, with the phone's state.
    std::function<void(const core::Step&, core::FakePhoneState&)> on_step;
    StoreStep fault;
    std::string fault_file;  // a file name, or "diagnostics" for any file in that folder
    std::string failed_step;
    // The detail is compared by its start, so "/" asks for no more than that first character.
    std::string detail_start;
    Outcome outcome;
    std::string marker_kind;  // empty: no marker left
    // One is the planned layout alone; two means that the old layout was sent back as well.
    std::size_t sends;        // icon states the phone received
  } cases[] = {
      {"the diagnostic copy cannot be saved: the rollback goes on", {}, StoreStep::link, "diagnostics",
       "save_landed", "/", Outcome::rolled_back, "", 2},
      {"the app list comes back empty",
       [](const core::Step& step, core::FakePhoneState& s) {
         // By this step the write's own check of the app list has passed, so the rollback's fresh
         // list is the one that comes up short. With it emptied, the placed Mail, Notes and Maps
         // are all missing: 0 listed, 3 missing.
         if (step.name == "save_landed") s.installed_apps.clear();
       },
       StoreStep::read, "none", "rollback_connect",
       "the installed-app list looks cut short (0 apps listed, 3 placed apps missing), so the old layout was not "
       "sent",
       Outcome::rollback_failed, "apply", 1},
      {"the app list lacks a placed app",
       [](const core::Step& step, core::FakePhoneState& s) {
         // Taking one placed app from the list of four gives 3 listed and 1 missing. A single
         // missing placed app is enough to hold back the old layout.
         if (step.name == "save_landed") s.installed_apps.erase(s.installed_apps.begin());
       },
       StoreStep::read, "none", "rollback_connect",
       "the installed-app list looks cut short (3 apps listed, 1 placed apps missing), so the old layout was not "
       "sent",
       Outcome::rollback_failed, "apply", 1},
      {"the marker cannot be rewritten", {}, StoreStep::rename, "pending-write.json", "mark_rollback", "/",
       Outcome::rollback_failed, "apply", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(fake_fixture::small_phone(), core::EngineSettings::demo());
    // A marker left by the case before would get this write refused, so each case starts without
    // the devices folder.
    std::filesystem::remove_all(data.path() / "devices");
    // Read before the phone is scripted, and passed to apply() below so that it does not read the
    // phone again for a fingerprint of its own.
    const std::string plan = fingerprint();
    core::script_demo_write(*state(), core::DemoScenario::rolled_back);
    engine->with_observer([&](const core::Step& step) {
      // The temporary from state() holds the lock until the callback returns, so a callback must
      // use the reference it is given and not call state() itself.
      if (c.on_step) c.on_step(step, *state());
    });
    core::ApplyReport report;
    {
      // The hook is in force inside this block alone; the checks below read the marker from disk
      // without it.
      ScopedFaultHook hook([&](StoreStep step, const std::filesystem::path& path) -> std::optional<std::error_code> {
        // "diagnostics" matches by the folder and "pending-write.json" by the file's own name. The
        // app-list cases name "none", so they get no store fault. The rename fault does not stop
        // the first marker: that case still expects the write's "apply" marker on disk.
        const bool file = path.filename() == c.fault_file || path.parent_path().filename() == c.fault_file;
        if (step == c.fault && file) return std::make_error_code(std::errc::io_error);
        return std::nullopt;
      });
      report = apply({move_on_page("clip-1", 0, 0)}, plan);
    }
    EXPECT_EQ(report.outcome, c.outcome);
    const core::Step* failed = step(report, c.failed_step);
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(failed->ok);
    EXPECT_THAT(failed->detail, StartsWith(c.detail_start));
    if (c.failed_step == "mark_rollback") {
      // The marker has to say "rollback" before the old layout goes out, so a failure to rewrite
      // it ends the run with one send.
      EXPECT_THAT(failed->detail, ::testing::EndsWith("; the old layout was not sent"));
    }
    EXPECT_EQ(state()->received.size(), c.sends);
    if (c.marker_kind.empty()) {
      EXPECT_FALSE(marker());
    } else {
      ASSERT_TRUE(marker());
      EXPECT_EQ(marker()->kind, c.marker_kind);
    }
    if (c.outcome == Outcome::rollback_failed) {
      EXPECT_EQ(names(report).back(), c.failed_step) << "the rollback ends at its failed step";
      EXPECT_THAT(report.advice, StartsWith("The phone did not end up with the planned layout, and putting the "
                                            "previous layout back could not be confirmed."));
    }
  }
}

}  // namespace
