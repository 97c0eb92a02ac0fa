/*
 * The tests open a demo context for a scenario, send one write through app::run_write and compare
 * the report with what that scenario should give. Afterwards they look at the simulated phone
 * itself or at the backups in the context's data folder, so a report is checked against its
 * effects. The common write is move_messages, which reads first because its request carries the
 * fingerprint of that read. Two plain tests at the end do without the fixture: one makes opening a
 * demo fail, the other maps store errors to what callers see.
 */
#include "app/demo_app.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_error.h"
#include "core/backups.h"
#include "core/demo.h"
#include "core/engine.h"
#include "core/payload.h"
#include "base/platform.h"
#include "tests/support/matchers.h"
#include "tests/app/app_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_clock.h"

namespace {

using test_support::HasValue;

class DemoAppTest : public app_test::AppTest {
protected:
  // Throws on failure because the ASSERT macros only work in functions that return void. The
  // exception fails the test with the error's text, and callers can use the returned read
  // unchecked.
  core::PhoneRead read(const app::AppContext& context) {
    auto result = drive(context.engine().read(demo_device(context)));
    if (!result) throw std::runtime_error("read failed: " + result.error().text());
    return std::move(*result);
  }

  // Takes the layout from the simulated phone rather than through an engine read, so the tests see
  // what the phone holds and not what the engine reports. The result of demo() is dereferenced
  // unchecked, so the context must come from a demo.
  static core::Layout phone_layout(const app::AppContext& context) {
    return AppTest::phone_layout(*context.source().demo()->phone);
  }

  // Moves Messages to the end of the Dock, against a fresh read.
  core::ApplyReport move_messages(const app::AppContext& context) {
    // Each call reads again, so a second call on the same context sends the fingerprint of the
    // layout as it is by then, not one from before the first write.
    const core::PhoneRead before = read(context);
    core::WriteRequest request = core::ApplyRequest{.fingerprint = before.fingerprint,
                                                    .changes = core::PlannedChanges{move_messages_to_dock_end()}};
    return drive(app::run_write(context, demo_device(context), std::move(request)));
  }
};

// Keeps the order of the items, so comparing two results checks positions as well as membership.
// Other fields of the items don't count in the comparison.
std::vector<std::string> ids(const core::ItemList& items) {
  std::vector<std::string> out;
  for (const core::Item& item : items) out.push_back(item.id);
  return out;
}

TEST_F(DemoAppTest, TwoRunsHaveTheirOwnPrivateFoldersThatGoAwayWithThem) {
  // Declared outside the block so that the paths are still at hand once the contexts are gone.
  std::filesystem::path first_folder, second_folder;
  {
    const app::AppContext first = demo(core::DemoScenario::normal);
    const app::AppContext second = demo(core::DemoScenario::normal);
    first_folder = first.data_folder();
    second_folder = second.data_folder();
    EXPECT_NE(first_folder, second_folder);
    EXPECT_TRUE(first.demo());
    EXPECT_EQ(first.settings(), core::EngineSettings::demo());
    for (const auto& folder : {first_folder, second_folder}) {
      SCOPED_TRACE(folder.string());
      EXPECT_EQ(folder.parent_path(), base::temporary_folder());
      EXPECT_THAT(folder.filename().string(), ::testing::MatchesRegex("plinkora-demo-[0-9]+-[0-9]+-[0-9a-f]{16}"));
      // The mask drops the set-id and sticky bits, which are no part of this check. What remains
      // must be exactly 0700: full access for the owner and none for group or others.
      EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_all);
    }
    // Neither sees the other's backups: a write in one adds a backup there only.
    EXPECT_EQ(move_messages(first).outcome, core::Outcome::verified);
    // A demo starts with one seeded backup. The write in the first run adds one, giving 2, while
    // the second run stays at 1.
    EXPECT_EQ(core::load_backups(first_folder, demo_udid(first))->size(), 2u);
    EXPECT_EQ(core::load_backups(second_folder, demo_udid(second))->size(), 1u);

    // A copy of the context keeps the folder alive.
    std::optional<app::AppContext> copy(first);
  }
  // Both contexts and the copy ended with the block, so nothing holds either folder any longer.
  EXPECT_FALSE(std::filesystem::exists(first_folder));
  EXPECT_FALSE(std::filesystem::exists(second_folder));
}

TEST_F(DemoAppTest, EachScenarioGivesItsOutcome) {
  // Pairs each scenario with the outcome that the same write must report under it.
  const struct {
    core::DemoScenario scenario;
    core::Outcome outcome;
  } cases[] = {
      {core::DemoScenario::normal, core::Outcome::verified},
      {core::DemoScenario::ignored_write, core::Outcome::ignored_write},
      {core::DemoScenario::rolled_back, core::Outcome::rolled_back},
      {core::DemoScenario::rollback_failed, core::Outcome::rollback_failed},
      {core::DemoScenario::unknown, core::Outcome::unknown},
      {core::DemoScenario::locked, core::Outcome::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(core::demo_scenario_name(c.scenario)));
    // A new context for each row, so what one scenario did to its phone can't reach the next.
    const app::AppContext context = demo(c.scenario);
    const core::ApplyReport first = move_messages(context);
    EXPECT_EQ(first.outcome, c.outcome) << first.advice;
    // The outcome alone would not tell why the write was refused, so the reason is checked too.
    if (c.scenario == core::DemoScenario::locked) {
      ASSERT_TRUE(first.refusal.has_value());
      EXPECT_EQ(first.refusal->reason(), "device_locked");
    }
    if (c.scenario == core::DemoScenario::unknown) {
      // The failures belonged to that write: the settling it advises works
      // right after, and finds the new layout.
      auto resolution = drive(context.engine().resolve(demo_device(context)));
      ASSERT_THAT(resolution, HasValue());
      // The phone turns out to hold the layout the write aimed at, although the write itself could
      // only report unknown.
      EXPECT_EQ(resolution->state, core::ResolveState::target);
      EXPECT_TRUE(resolution->marker.has_value());
    }
    // These are the two scenarios checked for Messages at the end of the Dock. For unknown this
    // shows that the change did reach the phone.
    if (c.scenario == core::DemoScenario::normal || c.scenario == core::DemoScenario::unknown) {
      EXPECT_EQ(ids(phone_layout(context).dock).back(), "com.apple.MobileSMS");
    }
  }
}

TEST_F(DemoAppTest, EveryWriteOfARunBehavesAlike) {
  const app::AppContext context = demo(core::DemoScenario::ignored_write);
  EXPECT_EQ(move_messages(context).outcome, core::Outcome::ignored_write);
  // The second write must fail in the same way: the scenario is not used up by the first.
  EXPECT_EQ(move_messages(context).outcome, core::Outcome::ignored_write);
}

TEST_F(DemoAppTest, RestoringTheSeededBackupMovesPhoneAndSwapsTwoPages) {
  const app::AppContext context = demo(core::DemoScenario::normal);
  const auto backups = core::load_backups(context.data_folder(), demo_udid(context));
  ASSERT_THAT(backups, HasValue());
  ASSERT_EQ(backups->size(), 1u);
  // A reference into the loaded list, so backups has to stay alive and unchanged while sample is
  // in use.
  const core::StoredBackup& sample = backups->front();
  EXPECT_EQ(sample.sidecar.reason, "demo-sample");

  // Taken before the restore, as the page checks below compare old and new positions.
  const core::Layout before = phone_layout(context);
  // Without an expected fingerprint the restore is not tied to an earlier read, unlike the request
  // in move_messages.
  core::WriteRequest request = core::RestoreRequest{.backup_id = sample.id(), .expected_fingerprint = std::nullopt};
  const core::ApplyReport report = drive(app::run_write(context, demo_device(context), std::move(request)));
  EXPECT_EQ(report.outcome, core::Outcome::verified) << report.advice;

  const core::Layout after = phone_layout(context);
  EXPECT_THAT(ids(after.dock), ::testing::ElementsAre("com.apple.mobilesafari", "com.apple.MobileSMS",
                                                      "com.apple.Music", "com.apple.mobilephone"));
  // An ASSERT, because the lines below index the pages of both layouts; with different counts they
  // could run past the end.
  ASSERT_EQ(after.pages.size(), before.pages.size());
  EXPECT_EQ(ids(after.pages[0]), ids(before.pages[0]));
  // Pages 1 and 2 trade places: the old page 2 is now at index 1 and the old page 1 at index 2,
  // while pages 0 and 3 stay put.
  EXPECT_EQ(ids(after.pages[1]), ids(before.pages[2]));
  EXPECT_EQ(ids(after.pages[2]), ids(before.pages[1]));
  EXPECT_EQ(ids(after.pages[3]), ids(before.pages[3]));
}

TEST_F(DemoAppTest, LockedScenarioAnswersLockedFromTheStart) {
  const app::AppContext context = demo(core::DemoScenario::locked);
  EXPECT_EQ(read(context).lock_state, device::LockState::locked);
  // The normal scenario is the counterpart: it shows that the locked answer comes from the
  // scenario and not from demos in general.
  EXPECT_EQ(read(demo(core::DemoScenario::normal)).lock_state, device::LockState::unlocked);
}

TEST(DemoAppError, AFolderThatCannotBeMadeIsAStorageError) {
  // /proc takes no new folders, for root neither.
  if (!std::filesystem::is_directory("/proc")) GTEST_SKIP() << "needs /proc";
  const char* before = std::getenv("TMPDIR");
  // Copies the text, since the pointer from getenv may no longer be valid after setenv. An unset
  // variable is kept apart from an empty one, so each can be put back as it was.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("TMPDIR", "/proc", 1);
  // Stands for the runtime's pool; no context comes of it here.
  boost::asio::thread_pool pool(1);
  auto context = app::open_demo_app(core::DemoScenario::normal, pool.get_executor());
  // The variable is put back before the first assertion: a failing ASSERT returns at once and
  // would leave later tests with /proc as their temporary folder.
  if (saved)
    setenv("TMPDIR", saved->c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().code, "storage");
  EXPECT_EQ(context.error().kind, app::ErrorKind::internal);
  // The system's reason for refusing the folder can differ between machines, so either text is
  // accepted.
  EXPECT_THAT(context.error().message,
              ::testing::AnyOf("Could not make a folder for demo data (No such file or directory).",
                               "Could not make a folder for demo data (Permission denied)."));
}

TEST(AppError, StoreErrors) {
  // A lock held elsewhere has its own code and status 409, as trying again later can help. The
  // other two share the code "storage" and status 500, with the cause in brackets. All three give
  // the same exit code.
  const struct {
    const char* name;
    core::StoreError error;
    std::string code;
    std::string message;
    int status;
    app::ExitCode exit;
  } cases[] = {
      {"lock held elsewhere", core::StoreError::busy(), "busy",
       "Another change is being written to this iPhone. Wait for it to finish, then try again.", 409,
       app::ExitCode::failure},
      {"pending write", core::StoreError::pending_exists(), "storage",
       "Could not use Plinkora's folder on this computer (a pending write is already recorded for this device).", 500,
       app::ExitCode::failure},
      {"io", core::StoreError::io("/data/x", std::make_error_code(std::errc::permission_denied)), "storage",
       "Could not use Plinkora's folder on this computer (/data/x: Permission denied).", 500, app::ExitCode::failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const app::AppError error = app::app_error_from_store_error(c.error);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(app::http_status_for_error(error), c.status);
    EXPECT_EQ(app::exit_code_for_error(error), c.exit);
  }
}

}  // namespace
