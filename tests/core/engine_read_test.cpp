// The engine's read of a phone: who answered, the lock state, the grid, the
// read limit, the memory, and the step it records.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/core/engine_fixture.h"
#include "tests/support/matchers.h"

namespace {

using engine_fixture::EngineTest;
using test_support::FailsWith;
using test_support::HasValue;
using namespace std::chrono_literals;

using EngineRead = EngineTest;

TEST_F(EngineRead, GivesTheLayoutAppsGridFingerprintAndOneReadStep) {
  auto read = drive(engine->read(fake_fixture::listed()));
  ASSERT_THAT(read, HasValue());
  EXPECT_EQ(read->info.name, "Test iPhone");
  EXPECT_EQ(read->lock_state, device::LockState::unlocked);
  EXPECT_EQ(read->installed_apps.size(), 4u);
  EXPECT_EQ(read->grid.columns, 4u);
  EXPECT_FALSE(read->grid.fallback);
  EXPECT_EQ(read->fingerprint, core::layout_fingerprint(read->layout));
  EXPECT_EQ(read->icon_state, state()->icon_state) << "the raw icon state is kept as received";
  ASSERT_EQ(read->layout.dock.size(), 1u);
  EXPECT_EQ(read->layout.dock[0].name, std::optional<std::string>("Mail")) << "names from the installed apps";
  EXPECT_TRUE(read->memory.web_clips.contains("clip-1")) << "the read remembers the web clip";

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].step.name, "read");
  EXPECT_TRUE(seen[0].step.ok);
  EXPECT_EQ(seen[0].step.detail, "Test iPhone on iOS 18.2, 1 pages, 4 apps installed, lock state Unlocked");
  EXPECT_EQ(state()->open_sessions, 0u) << "Engine::read closes its session";
}

TEST_F(EngineRead, SessionFaultsThatStillGiveARead) {
  const struct {
    const char* name;
    bool fail_lock_state;
    bool fail_metrics;
    bool locked;
    device::LockState lock_state;
    std::string detail;
  } cases[] = {
      {"lock state fails", true, false, false, device::LockState::unknown,
       "Test iPhone on iOS 18.2, 1 pages, 4 apps installed, lock state Unknown"},
      {"locked phone", false, false, true, device::LockState::locked,
       "Test iPhone on iOS 18.2, 1 pages, 4 apps installed, lock state Locked"},
      {"metrics fail", false, true, false, device::LockState::unlocked,
       "Test iPhone on iOS 18.2, 1 pages, 4 apps installed, lock state Unlocked; the device did not return its "
       "grid sizes (the device refused the service: no metrics); typical iPhone grid sizes were used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(fake_fixture::small_phone());
    seen.clear();
    faults->fail_lock_state = c.fail_lock_state;
    faults->fail_metrics = c.fail_metrics;
    state()->locked = c.locked;
    auto read = drive(engine->read(fake_fixture::listed()));
    ASSERT_THAT(read, HasValue());
    EXPECT_EQ(read->lock_state, c.lock_state);
    if (c.fail_metrics) {
      core::Grid typical = core::typical_grid("iPhone");
      typical.fallback = read->grid.fallback;
      EXPECT_EQ(read->grid, typical);
      EXPECT_TRUE(read->grid.fallback);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].step.ok);
    EXPECT_EQ(seen[0].step.detail, c.detail);
  }
}

TEST_F(EngineRead, AnotherPhoneAnsweringFailsTheReadNamingItsUdid) {
  faults->answer_udid = "00008101-FFFFFFFFFFFFFFFF";
  auto read = drive(engine->read(fake_fixture::listed()));
  EXPECT_THAT(read, FailsWith("a different device answered (00008101-FFFFFFFFFFFFFFFF)"));
  EXPECT_EQ(read.error().kind(), core::EngineError::Kind::wrong_device);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].step.ok);
  EXPECT_EQ(seen[0].step.detail, "a different device answered (00008101-FFFFFFFFFFFFFFFF)");
  EXPECT_EQ(state()->open_sessions, 0u) << "the session to the wrong phone is closed";
}

TEST_F(EngineRead, ASlowPhoneRunsOutAtTheReadLimitEvenIfItAnswersLater) {
  state()->connect_delays[1] = 30s;
  const core::Instant start = clock.now();
  auto read = drive(engine->read(fake_fixture::listed()));
  EXPECT_THAT(read, FailsWith("the device took too long to answer"));
  EXPECT_EQ(clock.now() - start, 10s) << "the read limit, not the phone's delay";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].step.ms, 10000u);
  EXPECT_EQ(seen[0].step.detail, "the device took too long to answer");
  EXPECT_EQ(state()->open_sessions, 0u);
  EXPECT_EQ(clock.pending_sleeps(), 0u) << "nothing of the dropped read waits on";
}

TEST_F(EngineRead, FailuresThatEndTheRead) {
  const struct {
    const char* name;
    void (*script)(core::FakePhoneState&);
    std::string text;
  } cases[] = {
      {"another udid asked for", [](core::FakePhoneState& s) { s.device.udid = "someone-else"; }, "no device found"},
      {"connection fails", [](core::FakePhoneState& s) { s.connect_failures = {1}; }, "the device disconnected"},
      {"icon state is not a list", [](core::FakePhoneState& s) { s.icon_state = plist::Value("text"); },
       "could not understand the layout: the icon state is neither a list nor a dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fake_fixture::small_phone();
    c.script(s);
    make(std::move(s));
    seen.clear();
    auto read = drive(engine->read(fake_fixture::listed()));
    EXPECT_THAT(read, FailsWith(c.text));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].step.ok);
    EXPECT_EQ(seen[0].step.detail, c.text);
  }
}

TEST_F(EngineRead, ABusyMemoryLockWaitsOnTheClockWithinTheReadLimit) {
  // memory.lock held by another holder for good: the read tries again on
  // the clock, never blocking a runtime thread, and gives up after the
  // memory's own wait (5 s, within the read limit).
  auto folder = core::device_folder(data.path(), fake_fixture::udid);
  ASSERT_THAT(folder, HasValue());
  auto fd = base::lock_file(*folder / "memory.lock", base::LockWait::no_wait);
  ASSERT_THAT(fd, HasValue());
  const core::Instant start = clock.now();
  auto read = drive(engine->read(fake_fixture::listed()));
  EXPECT_THAT(read, FailsWith("another Plinkora process is updating its memory of this device"));
  EXPECT_EQ(clock.now() - start, core::memory_lock_wait);
}

}  // namespace
