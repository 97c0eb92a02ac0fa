// The demo phone's connections, sessions and answers, its scripted failures
// and delays, cancelled operations, and the demo scenarios.

#include "core/fake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "base/async.h"
#include "core/clock_within.h"
#include "core/demo_scenario.h"
#include "plist/codec.h"
#include "tests/core/fake_fixture.h"
#include "tests/support/matchers.h"

namespace {

using namespace fake_fixture;
using namespace std::chrono_literals;
using device::DeviceError;
using test_support::FailsWith;
using test_support::HasValue;
using test_support::run_ready;

using FakeAccess = FakePhoneTest;


TEST_F(FakeAccess, ListsTheOnePhone) {
  auto listed = run_ready(io, access->list());
  ASSERT_TRUE(listed);
  EXPECT_THAT(*listed, HasValue(testing::ElementsAre(core::ListedDevice{udid, core::Transport::usb})));
}

TEST_F(FakeAccess, AWrongUdidIsNoDeviceAndNoConnection) {
  auto session = run_ready(io, access->open(core::ListedDevice{.udid = "00008030-SOMEONE-ELSE", .transport = core::Transport::usb}));
  ASSERT_TRUE(session);
  ASSERT_FALSE(*session);
  EXPECT_EQ(session->error(), DeviceError::no_device());
  // The refused udid uses up no connection number, so failures and delays scripted by number would
  // not shift.
  EXPECT_EQ(state()->connections_opened, 0u);
  EXPECT_EQ(state()->open_sessions, 0u);
}

TEST_F(FakeAccess, SessionsAreNumberedAndCounted) {
  // The entries are connection numbers counted from 1: the first open succeeds, the second fails
  // and the third succeeds.
  state()->connect_failures = {2};
  auto first = open();
  auto second = run_ready(io, access->open(fake_fixture::listed()));
  ASSERT_TRUE(second);
  EXPECT_THAT(*second, FailsWith(testing::Eq("the device disconnected")));
  auto third = open();
  // The failed attempt counts as a connection but not as a session, hence 3 connections and 2
  // sessions.
  EXPECT_EQ(state()->connections_opened, 3u);
  EXPECT_EQ(state()->open_sessions, 2u);
  first.reset();
  third.reset();
  EXPECT_EQ(state()->open_sessions, 0u);
  // The peak is a high-water mark, so it stays at 2 after both sessions are gone.
  EXPECT_EQ(state()->peak_sessions, 2u);
}

TEST_F(FakeAccess, ConnectionDelaysAreWaitedForOutsideTheLock) {
  // Maps a connection number to its delay: connection 1 waits 5 s of virtual time, later ones do
  // not wait.
  state()->connect_delays = {{1, 5s}};
  std::optional<core::DeviceResult<std::unique_ptr<core::Session>>> slow;
  // Spawned instead of run through run_ready, because the result arrives only after the clock is
  // moved further down. The callback stores it in slow, which stays empty until then.
  boost::asio::co_spawn(io, access->open(fake_fixture::listed()), [&](std::exception_ptr, auto result) { slow = std::move(result); });
  test_support::run_until_idle(io);
  ASSERT_FALSE(slow);
  // While the first connection waits, the phone answers others.
  auto other = open();
  ASSERT_TRUE(other);
  EXPECT_THAT(*run_ready(io, other->info()), HasValue(testing::Field(&core::DeviceInfo::udid, std::string(udid))));
  // Advancing makes the sleep due, but the coroutine resumes only when the io_context runs again
  // on the next line.
  clock.advance(5s);
  test_support::run_until_idle(io);
  ASSERT_TRUE(slow);
  EXPECT_THAT(*slow, HasValue());
}

TEST_F(FakeAccess, ACancelledOpenLeavesNoSessionAndThePhoneUsable) {
  state()->connect_delays = {{1, 10s}};
  // Races the open against a limit of 4 s. The scripted delay is 10 s, so the limit wins and the
  // last argument becomes the result.
  auto raced = core::within(clock, 4s, access->open(fake_fixture::listed()),
                            std::unexpected(DeviceError::timeout("connecting took longer than 4.0 s")));
  std::optional<core::DeviceResult<std::unique_ptr<core::Session>>> out;
  boost::asio::co_spawn(io, std::move(raced), [&](std::exception_ptr, auto result) { out = std::move(result); });
  test_support::run_until_idle(io);
  clock.advance(4s);
  test_support::run_until_idle(io);
  ASSERT_TRUE(out);
  EXPECT_THAT(*out, FailsWith(testing::StartsWith("timed out: connecting")));
  // Shows that the 10 s sleep inside the abandoned open was cancelled too and does not linger in
  // the clock.
  EXPECT_EQ(clock.pending_sleeps(), 0u);
  EXPECT_EQ(state()->open_sessions, 0u);
  EXPECT_EQ(state()->peak_sessions, 0u) << "the abandoned connection never became a session";

  auto session = open();
  ASSERT_TRUE(session);
  // The cancelled attempt was connection 1, so this one is number 2 and has no scripted delay.
  EXPECT_EQ(state()->connections_opened, 2u);
  EXPECT_EQ(state()->peak_sessions, 1u);
}

TEST_F(FakeAccess, ACancelledWriteHasReachedThePhoneAndLeavesTheSessionUsable) {
  // Delays the answer to a write, not its effect: the phone records the write first and then
  // waits. Reading the layout is not held up by it.
  state()->reply_delay = 10s;
  auto session = open();
  ASSERT_TRUE(session);
  const plist::Value sent = plist::Array{plist::Array{"com.example.mail"}, plist::Array{"com.example.notes"}};
  std::optional<core::DeviceResult<core::SetIconStateReply>> out;
  // The 4 s limit expires before the 10 s reply delay, so the caller sees the limit's own error
  // although the phone already has the write.
  boost::asio::co_spawn(
      io, core::within(clock, 4s, session->set_icon_state(sent, 3s), std::unexpected(DeviceError::timeout("send"))),
      [&](std::exception_ptr, auto result) { out = std::move(result); });
  test_support::run_until_idle(io);
  clock.advance(4s);
  test_support::run_until_idle(io);
  ASSERT_TRUE(out);
  EXPECT_THAT(*out, FailsWith(testing::Eq("timed out: send")));
  EXPECT_EQ(clock.pending_sleeps(), 0u);

  // The same session reads, and a second write completes once its delay
  // has passed.
  auto shown = run_ready(io, session->icon_state());
  ASSERT_TRUE(shown);
  ASSERT_THAT(*shown, HasValue());
  EXPECT_THAT(json(**shown), testing::HasSubstr("com.example.notes"));
  // With the delay removed, the second write is answered without moving the clock.
  state()->reply_delay.reset();
  auto second = run_ready(io, session->set_icon_state(sent, 3s));
  ASSERT_TRUE(second);
  EXPECT_THAT(*second, HasValue());
  // Counts both writes, which proves that the cancelled one had reached the phone.
  EXPECT_EQ(state()->received.size(), 2u);
}

TEST_F(FakeAccess, AnswersOfASession) {
  state()->locked = true;
  state()->wallpaper = core::WallpaperPicture::preview({1, 2, 3});
  auto session = open();
  ASSERT_TRUE(session);
  EXPECT_THAT(*run_ready(io, session->lock_state()), HasValue(device::LockState::locked));
  // Copied out first, so the state's lock is released before the session is asked for the same
  // value.
  const plist::Value metrics = state()->metrics;
  EXPECT_THAT(*run_ready(io, session->icon_metrics()), HasValue(metrics));
  // Includes the hidden app.
  EXPECT_THAT(*run_ready(io, session->installed_apps()), HasValue(testing::SizeIs(4)));
  EXPECT_THAT(*run_ready(io, session->wallpaper_png()), HasValue(core::WallpaperPicture::preview({1, 2, 3})));
  auto icon = run_ready(io, session->icon_png("com.example.mail"));
  ASSERT_TRUE(icon);
  // The refusal belongs to this one request; the session goes on answering, as the lock state
  // query below shows.
  EXPECT_THAT(*icon, FailsWith(testing::Eq("the device refused the service: the demo phone has no icon for "
                                           "com.example.mail")));
  // Changed while the session is open: the answer follows the phone's present state, not the one
  // at connecting.
  state()->locked = false;
  EXPECT_THAT(*run_ready(io, session->lock_state()), HasValue(device::LockState::unlocked));
}

TEST_F(FakeAccess, ScriptedReplies) {
  const plist::Value refusal = plist::Dictionary{{"Error", "NotAllowed"}};
  // The explicit Value keeps the inner array as an element. With a lone Array in the braces, the
  // outer one could be taken for a copy of it.
  const plist::Value sent = plist::Array{plist::Value(plist::Array{"com.example.mail"})};
  // Each row scripts a fresh phone and states the reply, how many writes the phone recorded and
  // whether the layout changed. The two failing rows mark the difference: failing before leaves 0
  // writes and the old layout, failing after leaves 1 write and the new layout, though the caller
  // gets an error both times. An error inside a reply still counts as replied, and the write is
  // applied.
  const struct {
    const char* name;
    void (*script)(core::FakePhoneState&);
    core::DeviceResult<core::SetIconStateReply> reply;
    std::size_t received;
    bool applied;
  } cases[] = {
      {"plain", [](core::FakePhoneState&) {}, core::SetIconStateReply{.ending = core::ReplyEnding::replied}, 1, true},
      {"withheld", [](core::FakePhoneState& s) { s.withhold_reply = true; },
       core::SetIconStateReply{.ending = core::ReplyEnding::no_reply}, 1, true},
      {"with an error", [](core::FakePhoneState& s) { s.reply = plist::Dictionary{{"Error", "NotAllowed"}}; },
       core::SetIconStateReply{.reply = plist::write_binary(refusal), .error = "NotAllowed",
                               .ending = core::ReplyEnding::replied},
       1, true},
      {"failing before", [](core::FakePhoneState& s) { s.fail_write = DeviceError::locked(); },
       std::unexpected(DeviceError::locked()), 0, false},
      {"failing after", [](core::FakePhoneState& s) { s.fail_after_write = DeviceError::disconnected(); },
       std::unexpected(DeviceError::disconnected()), 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new phone per row, so that no script or recorded write carries over from the row before.
    make(small_phone());
    c.script(*state());
    const plist::Value before = state()->icon_state;
    EXPECT_EQ(write(sent), c.reply);
    EXPECT_EQ(state()->received.size(), c.received);
    // The layout sent has a dock and no pages, so it differs from the small phone's and any
    // applied write shows up here.
    EXPECT_EQ(read() != before, c.applied);
  }
}

TEST(FakeAccessThreads, ManyTasksOnManyWorkersShareThePhone) {
  auto runtime = base::Runtime::create({.workers = 4, .blocking_threads = 1});
  ASSERT_TRUE(runtime);
  auto phone = core::make_fake_phone(small_phone());
  auto access = core::make_fake_device_access(phone);
  constexpr int tasks = 64;
  // Takes the access by reference, so it must outlive the tasks; it does, because run returns
  // after all of them have been collected. Failures come back as false, to be counted instead of
  // asserted on a worker thread.
  auto one = [](core::DeviceAccess& access) -> boost::asio::awaitable<bool> {
    auto session = co_await access.open(fake_fixture::listed());
    if (!session) co_return false;
    const plist::Value sent = plist::Array{plist::Value(plist::Array{"com.example.mail"})};
    auto reply = co_await (*session)->set_icon_state(sent, 3s);
    auto shown = co_await (*session)->icon_state();
    co_return reply && reply->ending == core::ReplyEnding::replied && shown && shown->is_array();
  };
  // The lambda is called at once and its coroutine uses the captures through the closure. That
  // temporary lives until the end of this full expression, which covers the whole run.
  const int succeeded = (*runtime)->run([&]() -> boost::asio::awaitable<int> {
    auto executor = co_await boost::asio::this_coro::executor;
    std::vector<std::future<bool>> done;
    for (int i = 0; i < tasks; ++i)
      done.push_back(boost::asio::co_spawn(executor, one(*access), boost::asio::use_future));
    // Waiting on a future blocks its thread, so this runs on the blocking pool and leaves the
    // workers free to finish the tasks. The captured vector stays alive in the suspended
    // coroutine.
    auto collect = [&done] {
      int ok = 0;
      for (auto& task : done) ok += task.get() ? 1 : 0;
      return ok;
    };
    co_return co_await base::run_blocking((*runtime)->blocking(), collect);
  }());
  EXPECT_EQ(succeeded, tasks);
  auto state = core::lock_fake_state(*phone);
  EXPECT_EQ(state->connections_opened, std::uint64_t{tasks});
  EXPECT_EQ(state->received.size(), std::size_t{tasks});
  EXPECT_EQ(state->open_sessions, 0u);
  // How many sessions overlap depends on scheduling, so only the lower bound is certain.
  EXPECT_GE(state->peak_sessions, 1u);
}

TEST(DemoScenario, NamesAndHelpTexts) {
  const struct {
    core::DemoScenario scenario;
    const char* name;
    const char* help;
  } cases[] = {
      {core::DemoScenario::normal, "normal", "Every write takes effect"},
      {core::DemoScenario::ignored_write, "ignored-write", "Writes are accepted and ignored, as a locked phone does"},
      {core::DemoScenario::rolled_back, "rolled-back", "The write lands wrongly; putting the old layout back works"},
      {core::DemoScenario::rollback_failed, "rollback-failed",
       "The write lands wrongly, and so does putting the old layout back"},
      {core::DemoScenario::unknown, "unknown", "The phone cannot be read back after the write"},
      {core::DemoScenario::locked, "locked", "The phone says it is locked"},
  };
  // Must stop the test on a mismatch, since the loop indexes both lists by the same position. The
  // order of the scenarios is thereby checked as well.
  ASSERT_EQ(core::demo_scenarios().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::demo_scenarios()[i], c.scenario);
    EXPECT_EQ(core::demo_scenario_name(c.scenario), c.name);
    EXPECT_EQ(core::demo_scenario_help(c.scenario), c.help);
    EXPECT_EQ(core::parse_demo_scenario(c.name), c.scenario);
  }
  // Names are matched with their case, and an unknown one yields no scenario.
  EXPECT_EQ(core::parse_demo_scenario("Normal"), std::nullopt);
}

TEST_F(FakeAccess, TheUnknownScenarioLetsTheWriteConnectAndFailsTheNext39) {
  // Uses up connection 1 beforehand, to show that the script counts from the connections already
  // made. The write's own connection is then number 2, numbers 3 to 41 fail and number 42
  // succeeds.
  auto earlier = open();
  earlier.reset();
  core::script_demo_write(*state(), core::DemoScenario::unknown);
  std::vector<bool> opened;
  // 41 opens cover the one for the write, the 39 failures and the first success after them.
  for (int i = 0; i < 41; ++i) {
    auto result = run_ready(io, access->open(fake_fixture::listed()));
    opened.push_back(result && *result);
  }
  EXPECT_TRUE(opened.front()) << "the write's own connection";
  EXPECT_EQ(std::count(opened.begin() + 1, opened.end() - 1, false), 39);
  EXPECT_TRUE(opened.back());

  // Set anew, the scripts count from the connections made by then.
  auto locked = state();
  // The lock is held across the script and the checks. With 42 connections made, the next write
  // would be number 43 and the first failure number 44; the size of 39 shows that the old entries
  // were replaced, not added to.
  core::script_demo_write(*locked, core::DemoScenario::unknown);
  EXPECT_EQ(*locked->connect_failures.begin(), locked->connections_opened + 2);
  EXPECT_EQ(locked->connect_failures.size(), 39u);
}

TEST_F(FakeAccess, ScenarioScriptsQueueTheirBehaviours) {
  using core::WriteBehaviour;
  // Behaviours are queued in the order of the writes: for a rolled-back run the first write lands
  // wrongly and the second, which restores the old layout, applies. The unknown scenario is absent
  // because it works through failed connections, which the loop expects to be empty for these.
  const struct {
    core::DemoScenario scenario;
    std::deque<WriteBehaviour> behaviours;
  } cases[] = {
      {core::DemoScenario::normal, {}},
      {core::DemoScenario::locked, {}},
      {core::DemoScenario::ignored_write, {WriteBehaviour::ignore()}},
      {core::DemoScenario::rolled_back, {WriteBehaviour::land_wrongly(), WriteBehaviour::apply()}},
      {core::DemoScenario::rollback_failed, {WriteBehaviour::land_wrongly(), WriteBehaviour::land_wrongly()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::demo_scenario_name(c.scenario));
    make(small_phone());
    core::script_demo_write(*state(), c.scenario);
    EXPECT_EQ(state()->behaviours, c.behaviours);
    EXPECT_TRUE(state()->connect_failures.empty());
  }
}

}  // namespace
