/*
 * Races an operation against a time limit on a clock that moves only when the test advances it, so
 * the outcome doesn't depend on real time. Each round starts the race, lets both sleeps register,
 * moves the clock to just before the first deadline and then onto it. A last test covers elapsed
 * time when the instants are in the wrong order.
 */
#include "core/clock_within.h"

#include "tests/support/virtual_clock.h"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Result = std::expected<std::string, std::string>;

// Holds the clock by reference across the wait, so the clock must outlive the coroutine.
asio::awaitable<Result> slow_op(core::Clock& clock, core::Duration takes) {
  co_await clock.sleep(takes);
  co_return "done";
}

TEST(ClockWithin, VirtualTimeDecidesTheRace) {
  const struct {
    const char* name;
    core::Duration op_takes;
    core::Duration limit;
    Result expected;
  } cases[] = {
      {"the operation ends first", 3s, 4s, Result("done")},
      {"the limit passes first", 10s, 4s, Result(std::unexpected("late"))},
      // Started first, the operation's own wait ends first at an equal
      // deadline: a step finishing as its limit passes keeps its result.
      {"both at the same instant", 4s, 4s, Result("done")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    test_support::VirtualClock clock;
    const core::Instant start = clock.now();
    std::optional<Result> out;
    asio::co_spawn(io, core::within(clock, c.limit, slow_op(clock, c.op_takes), std::unexpected("late")),
                   [&](std::exception_ptr e, Result r) {
                     ASSERT_FALSE(e);
                     out = std::move(r);
                   });
    // The coroutines have to reach their sleeps before the clock moves, as a sleep begun later
    // would count from the later time.
    test_support::run_until_idle(io);
    EXPECT_EQ(clock.pending_sleeps(), 2u);
    // One millisecond short of the earlier deadline: with 3 s against 4 s, the clock moves 2999
    // ms.
    clock.advance(std::min(c.op_takes, c.limit) - 1ms);
    test_support::run_until_idle(io);
    EXPECT_FALSE(out) << "nothing ends before its time";
    clock.advance(1ms);
    test_support::run_until_idle(io);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(clock.pending_sleeps(), 0u) << "the losing sleep was cancelled, not left waiting";
    EXPECT_EQ(core::elapsed(start, clock.now()), std::min(c.op_takes, c.limit));
  }
}

TEST(ClockWithin, ElapsedIsNeverNegative) {
  const core::Instant t = core::system_clock().now();
  // An end before the start gives zero, not minus one second.
  EXPECT_EQ(core::elapsed(t, t - 1s), core::Duration::zero());
  EXPECT_EQ(core::elapsed(t, t), core::Duration::zero());
  EXPECT_EQ(core::elapsed(t, t + 2s), core::Duration(2s));
}

}  // namespace
