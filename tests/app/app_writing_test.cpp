/*
 * Runs writes against the demo phone from claim to report, and checks what the application state
 * holds along the way. Claiming a phone yields a WriteJob and marks the phone as taken;
 * start_write consumes the job, passes steps to the caller and returns an ApplyReport. The mark
 * goes away when the write ends or the job is dropped. The context's running_writes count and its
 * writing collection are shared by the write, by later claims and by serve_until_shutdown, which
 * waits for the count to reach zero or for a time limit. Several tests step the event loop by hand
 * to stop in the middle of a write.
 */
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/backups.h"
#include "core/pending_write.h"
#include "tests/app/app_fixture.h"
#include "tests/support/matchers.h"

namespace {

using app_test::AppTest;
using test_support::HasValue;

class AppWritingTest : public AppTest {
protected:

  // Reads the layout from the fake phone itself, so a test checks what really landed there and not
  // what the report says. The Dock must not be empty, because back() needs an element.
  static std::string dock_end(core::FakePhone& phone) { return phone_layout(phone).dock.back().id; }
};

TEST_F(AppWritingTest, TheCallerSeesStartedThenTheEngineStepsThenTheReport) {
  const app::AppContext context = demo();
  app::WriteJob job = claim(context);
  EXPECT_EQ(job.kind_name(), "apply");
  std::vector<core::Step> seen;
  const core::ApplyReport report =
      drive(app::start_write(context, std::move(job), [&](const core::Step& step) { seen.push_back(step); }));
  EXPECT_EQ(report.outcome, core::Outcome::verified) << report.advice;
  EXPECT_EQ(report.kind, "apply");
  ASSERT_FALSE(seen.empty());
  // "started" goes to the caller alone and is not part of the report. With n steps in the report
  // the caller has seen n + 1, which is why the comparison below skips the first.
  EXPECT_EQ(seen.front(), (core::Step{"started", true, 0, ""}));
  EXPECT_EQ(std::vector<core::Step>(seen.begin() + 1, seen.end()), report.steps);
  EXPECT_EQ(dock_end(*context.source().demo()->phone), "com.apple.MobileSMS");
  // Released once: nothing is left running and the phone is free again.
  EXPECT_EQ(context.state().running_writes.load(), 0u);
  EXPECT_TRUE(context.state().writing.empty());
  EXPECT_FALSE(app::write_in_progress(context, demo_udid(context)));
}

TEST_F(AppWritingTest, ASecondWriteToTheSamePhoneIsBusyBeforeAnythingIsRead) {
  const app::AppContext context = demo();
  // The job is held but not started during the refusals below: the phone is taken from the claim
  // on, not from the first step of the write.
  app::WriteJob first = claim(context);
  auto& phone = *context.source().demo()->phone;
  // An unchanged connection count is the evidence that the refused calls never reached the phone.
  // The locked handle is a temporary that ends with this statement, so it is not held while the
  // calls below run.
  const auto opened = core::lock_fake_state(phone)->connections_opened;

  auto second = drive(app::claim_device_for_write(context, std::nullopt, "f", move_messages_to_dock_end()));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, "busy");
  EXPECT_EQ(app::http_status_for_error(second.error()), 409);
  EXPECT_EQ(app::exit_code_for_error(second.error()), app::ExitCode::failure);
  // The restore is given the id of a backup that exists, so its refusal can be put down to the
  // busy phone and not to an unknown id.
  const auto backups = core::load_backups(context.data_folder(), demo_udid(context));
  ASSERT_THAT(backups, HasValue());
  ASSERT_FALSE(backups->empty());
  auto restore = drive(app::restore_backup(context, std::nullopt, backups->front().id(), std::nullopt));
  ASSERT_FALSE(restore.has_value());
  EXPECT_EQ(restore.error().code, "busy");
  auto resolve = drive(app::resolve_pending_write(context, std::nullopt));
  ASSERT_FALSE(resolve.has_value());
  EXPECT_EQ(resolve.error().code, "busy");
  EXPECT_EQ(core::lock_fake_state(phone)->connections_opened, opened);
  EXPECT_TRUE(app::write_in_progress(context, demo_udid(context)));

  // The refusals must not release a claim they do not own. The first job still runs to a verified
  // end, and the phone has received exactly one write.
  EXPECT_EQ(drive(app::start_write(context, std::move(first))).outcome, core::Outcome::verified);
  EXPECT_TRUE(core::lock_fake_state(phone)->received.size() == 1);
  // A job dropped without being started releases the phone too.
  { app::WriteJob dropped = claim(context); }
  EXPECT_TRUE(context.state().writing.empty());
}

TEST_F(AppWritingTest, AWriteGoesOnAfterItsRequesterIsGone) {
  const app::AppContext context = demo();
  app::WriteJob job = claim(context);
  std::vector<core::Step> seen;
  boost::asio::cancellation_signal cancel;
  bool requester_ended = false;
  // The slot ties the cancellation signal to this coroutine, which plays the part of the
  // requester. The write has to run independently of it, or cancelling would stop the phone's
  // change halfway.
  boost::asio::co_spawn(io, app::start_write(context, std::move(job), [&](const core::Step& s) { seen.push_back(s); }),
                        boost::asio::bind_cancellation_slot(cancel.slot(),
                                                            [&](std::exception_ptr, core::ApplyReport) {
                                                              requester_ended = true;
                                                            }));
  // Runs the work that is ready and returns with the write unfinished, as the count of 1 below
  // confirms. Cancelling before this point would not test a write already under way.
  test_support::run_until_idle(io);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().name, "started");
  EXPECT_EQ(context.state().running_writes.load(), 1u);
  cancel.emit(boost::asio::cancellation_type::terminal);
  test_support::run_until_idle(io);
  EXPECT_TRUE(requester_ended);
  // Taken after the requester has ended. The callback refers to objects the requester may own, so
  // no further step may be delivered even though the write goes on.
  const std::size_t seen_when_gone = seen.size();

  settle([&] { return context.state().running_writes.load() == 0; });
  EXPECT_EQ(seen.size(), seen_when_gone);  // its steps were dropped
  EXPECT_EQ(dock_end(*context.source().demo()->phone), "com.apple.MobileSMS");
  EXPECT_TRUE(context.state().writing.empty());
  EXPECT_FALSE(app::write_in_progress(context, demo_udid(context)));
  // The outer value says that reading worked; the empty optional inside says that no write is left
  // waiting to be resolved. The write cleans up after itself with nobody listening.
  auto marker = core::read_pending_write(context.data_folder(), demo_udid(context));
  ASSERT_THAT(marker, HasValue());
  EXPECT_FALSE(marker->has_value());
}

TEST_F(AppWritingTest, EachScenarioEndsInItsOutcome) {
  const struct {
    core::DemoScenario scenario;
    core::Outcome outcome;
  } cases[] = {
      {core::DemoScenario::ignored_write, core::Outcome::ignored_write},
      {core::DemoScenario::rolled_back, core::Outcome::rolled_back},
      {core::DemoScenario::rollback_failed, core::Outcome::rollback_failed},
      {core::DemoScenario::unknown, core::Outcome::unknown},
  };
  // Each scenario gets its own context and demo phone, so a failed rollback in one cannot affect
  // the next. The running count must return to 0 whatever the outcome, or shutdown would wait for
  // a write that is over.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(core::demo_scenario_name(c.scenario)));
    const app::AppContext context = demo(c.scenario);
    const core::ApplyReport report = drive(app::start_write(context, claim(context)));
    EXPECT_EQ(report.outcome, c.outcome) << report.advice;
    EXPECT_EQ(context.state().running_writes.load(), 0u);
  }
}

TEST_F(AppWritingTest, ANoChangesReport) {
  // The report is built from the udid and the kind alone, with no phone or context, so it has no
  // steps, no backup and no duration.
  const core::ApplyReport report = app::no_changes_report("U", "restore");
  EXPECT_EQ(report.udid, "U");
  EXPECT_EQ(report.kind, "restore");
  EXPECT_EQ(report.outcome, core::Outcome::no_changes);
  EXPECT_EQ(report.advice,
            "The phone, read just now, already shows this layout, so nothing was written and nobody was asked.");
  EXPECT_TRUE(report.steps.empty());
  EXPECT_FALSE(report.backup.has_value());
  EXPECT_EQ(report.total_ms, 0u);
}

TEST_F(AppWritingTest, StoppingWithoutAWriteCompletesAtOnceAndSaysNothing) {
  const app::AppContext context = demo();
  std::vector<std::string> notices;
  EXPECT_EQ(drive(app::serve_until_shutdown(context, {[&](std::string_view n) { notices.emplace_back(n); }, {}})),
            app::WriteWaitEnd::none_running);
  EXPECT_TRUE(notices.empty());
}

TEST_F(AppWritingTest, StoppingDuringAWriteWaitsForIt) {
  const app::AppContext context = demo();
  bool written = false;
  boost::asio::co_spawn(io, app::start_write(context, claim(context)),
                        [&](std::exception_ptr, core::ApplyReport) { written = true; });
  // The spawned write has to get going before shutdown is requested. Without this the count would
  // still be 0 and the wait would end with none_running.
  test_support::run_until_idle(io);
  ASSERT_EQ(context.state().running_writes.load(), 1u);
  std::vector<std::string> notices;
  EXPECT_EQ(drive(app::serve_until_shutdown(context, {[&](std::string_view n) { notices.emplace_back(n); }, {}})),
            app::WriteWaitEnd::finished);
  EXPECT_TRUE(written);
  EXPECT_THAT(notices, ::testing::ElementsAre(::testing::HasSubstr("plinkora: finishing a write to the phone"),
                                              "plinkora: the write finished; stopping."));
}

TEST_F(AppWritingTest, StoppingGivesUpAfterTheLongestWriteTimeAndAnswersFurtherSignals) {
  const app::AppContext context = demo();
  // The count is raised by hand with no coroutine behind it, so nothing lowers it and the wait can
  // end only by its limit.
  context.state().running_writes = 1;  // a write that never ends
  const core::Instant began = clock.now();
  std::vector<std::string> notices;
  // Two more stop signals, one and two seconds into the wait.
  auto further = [&]() -> unsigned {
    const auto waited = core::elapsed(began, clock.now());
    return waited >= std::chrono::seconds(2) ? 2 : waited >= std::chrono::seconds(1) ? 1 : 0;
  };
  EXPECT_EQ(
      drive(app::serve_until_shutdown(context, {[&](std::string_view n) { notices.emplace_back(n); }, further})),
      app::WriteWaitEnd::limit_passed);
  const std::string finishing =
      "plinkora: finishing a write to the phone, please wait. Its result is being checked; stopping now could leave "
      "it unknown.";
  // The first notice opens the wait, the second answers the signal at one second and the shorter
  // third answers the one at two seconds. The last comes when the limit passes.
  EXPECT_THAT(notices, ::testing::ElementsAre(
                           finishing, finishing, "plinkora: still finishing the write to the phone, please wait.",
                           "plinkora: a write was still running after 34 s; stopping anyway. Its result may be "
                           "unknown: run `plinkora resolve` before writing again."));
  // Time is read from the fixture's clock, which lets the test demand exactly 34 seconds.
  EXPECT_EQ(core::elapsed(began, clock.now()), std::chrono::seconds(34));
  context.state().running_writes = 0;
}

}  // namespace
