/*
 * Checks how coroutine waits are raced, how blocking jobs are handed to a thread pool and how a
 * runtime hands a result or an exception back to its caller. The races use a plain io_context that
 * the test drives itself: poll() brings both sides to their waits, the test then opens one gate,
 * and run() plays the rest out. The coroutine side stores its result in an optional, so "not
 * finished yet" can be told from any result. The runtime tests use real worker threads instead and
 * compare thread ids or caught exceptions.
 */
#include "base/async.h"
#include "base/within.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using Result = std::expected<int, std::string>;

// A wait that ends only when the test opens it (cancels the timer), so races
// are decided by the test, not by real time.
class Gate {
public:
  // The expiry is the latest time point there is, so the timer cannot fire by itself during a
  // test.
  explicit Gate(asio::io_context& io) : timer_(io, asio::steady_timer::time_point::max()) {}
  // as_tuple hands the error code back as a value, so an opened gate and a cancelled wait both
  // resume the coroutine normally instead of throwing.
  asio::awaitable<void> wait() { co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable)); }
  // cancel() ends just the waits already pending. A gate opened before its coroutine has reached
  // wait() would leave that later wait without an end, which is why the tests poll first.
  void open() { timer_.cancel(); }

private:
  asio::steady_timer timer_;
};

// An operation that yields 7 once its gate opens and records whether it was
// cancelled first; it never throws.
asio::awaitable<Result> gated_op(Gate& gate, bool& cancelled, bool& finished) {
  co_await gate.wait();
  // The wait returns in the same way for an opened gate and for a cancellation, so the coroutine's
  // own cancellation state has to tell the two apart.
  auto state = co_await asio::this_coro::cancellation_state;
  cancelled = state.cancelled() != asio::cancellation_type::none;
  finished = true;
  co_return cancelled ? Result(std::unexpected("dropped")) : Result(7);
}

TEST(Within, TheFirstToFinishWinsAndTheLoserIsCancelledBeforeItReturns) {
  for (bool op_first : {true, false}) {
    SCOPED_TRACE(op_first ? "operation first" : "timer first");
    asio::io_context io;
    Gate op_gate(io), timer(io);
    bool cancelled = false, finished = false;
    std::optional<Result> out;
    asio::co_spawn(io, base::within(timer.wait(), gated_op(op_gate, cancelled, finished), std::unexpected("late")),
                   [&](std::exception_ptr e, Result r) {
                     ASSERT_FALSE(e);
                     out = std::move(r);
                   });
    // Runs both coroutines up to their gates and returns without blocking.
    io.poll();
    ASSERT_FALSE(out) << "neither side has finished";
    (op_first ? op_gate : timer).open();
    // run() returns once no work is left, so a loser that was still waiting on its gate would hang
    // the test here.
    io.run();
    ASSERT_TRUE(out);
    EXPECT_TRUE(finished) << "the operation has ended either way";
    if (op_first) {
      EXPECT_EQ(*out, Result(7));
      EXPECT_FALSE(cancelled);
    } else {
      EXPECT_EQ(*out, Result(std::unexpected("late")));
      EXPECT_TRUE(cancelled);
    }
  }
}

TEST(Within, AZeroLimitStillLetsAReadyOperationWin) {
  asio::io_context io;
  std::optional<Result> out;
  // The lambda captures nothing and never suspends, so its 3 is there as soon as it is started,
  // and it must win although the limit is already zero.
  auto ready = []() -> asio::awaitable<Result> { co_return 3; };
  asio::co_spawn(io, base::within(std::chrono::seconds(0), ready(), std::unexpected("late")),
                 [&](std::exception_ptr, Result r) { out = std::move(r); });
  io.run();
  EXPECT_EQ(out, Result(3));
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCallersExecutor) {
  auto runtime = base::Runtime::create({.workers = 2, .blocking_threads = 1});
  ASSERT_TRUE(runtime);
  base::Runtime& rt = **runtime;
  const auto caller = std::this_thread::get_id();
  struct Seen {
    std::thread::id main, job;
    bool back_on_worker = false;
    int value = 0;
  };
  // The lambda's captures live in the closure, not in the coroutine. The closure is a temporary
  // that lasts until this whole statement ends, which is long enough because run() gives its
  // result back only after the coroutine has ended.
  const Seen seen = rt.run([&rt]() -> asio::awaitable<Seen> {
    Seen s;
    s.main = std::this_thread::get_id();
    std::thread::id job_thread;
    // Named first: g++ 12 mishandles a lambda temporary inside co_await.
    auto job = [&job_thread] {
      job_thread = std::this_thread::get_id();
      return 42;
    };
    s.value = co_await base::run_blocking(rt.blocking(), job);
    // The pool thread wrote job_thread before the awaited call resumed, so it can be read here
    // without a lock.
    s.job = job_thread;
    // With two workers the coroutine may resume on the other one, so the check asks for the
    // executor and not for the same thread id.
    s.back_on_worker = rt.context().get_executor().running_in_this_thread();
    // A job without a result has to work as well as one that returns a value.
    auto nothing = [] {};
    co_await base::run_blocking(rt.blocking(), nothing);
    co_return s;
  }());
  EXPECT_NE(seen.main, caller) << "main runs on a worker, not the calling thread";
  EXPECT_NE(seen.job, seen.main);
  EXPECT_TRUE(seen.back_on_worker);
  EXPECT_EQ(seen.value, 42);
}

TEST(RunBlocking, ACancelledCallReturnsAtOnceAndTheJobRunsToItsEnd) {
  asio::io_context io;
  asio::thread_pool pool(1);
  Gate timer(io);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Atomic because the pool thread writes it while the test thread may be reading it.
  std::atomic<bool> job_done = false;
  std::optional<Result> out;
  auto job = [released, &job_done]() -> Result {
    released.wait();
    job_done = true;
    return 5;
  };
  auto op = [&]() -> asio::awaitable<Result> {
    // The cancellation arrives as operation_aborted; a caller that races the
    // call turns it into a value here.
    try {
      co_return co_await base::run_blocking(pool.get_executor(), job);
    } catch (const boost::system::system_error&) {
    }
    co_return std::unexpected("dropped");
  };
  asio::co_spawn(io, base::within(timer.wait(), op(), std::unexpected("late")),
                 [&](std::exception_ptr, Result r) { out = std::move(r); });
  // Starts the operation, so that its job is handed to the pool and both sides wait before the
  // limit is let go.
  io.poll();
  timer.open();
  io.run();  // returns although the job is still blocked
  EXPECT_EQ(out, Result(std::unexpected("late")));
  EXPECT_FALSE(job_done);
  // The job waits for this, so it has to come before join(), which would otherwise wait forever.
  // The join in turn keeps the job from outliving the job_done it refers to.
  release.set_value();
  pool.join();
  EXPECT_TRUE(job_done);
}

TEST(Runtime, GivesTheResultOfMain) {
  auto runtime = base::Runtime::create();
  ASSERT_TRUE(runtime);
  EXPECT_EQ((*runtime)->run([]() -> asio::awaitable<std::string> { co_return "done"; }()), "done");
  bool ran = false;
  (*runtime)->run([&ran]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  }());
  EXPECT_TRUE(ran);
}

TEST(Runtime, AThrowingHandlerOnAWorkerEndsTheWait) {
  auto runtime = base::Runtime::create({.workers = 1});
  ASSERT_TRUE(runtime);
  base::Runtime& rt = **runtime;
  // Main waits on something that never comes; the failure elsewhere must
  // still reach the waiting thread rather than leave it blocked.
  auto main = [&rt]() -> asio::awaitable<int> {
    // There is a single worker and main occupies it, so this handler gets its turn when main
    // suspends on the timer below.
    asio::post(rt.context(), [] { throw std::bad_alloc(); });
    asio::steady_timer never(rt.context(), std::chrono::hours(24));
    co_await never.async_wait(asio::use_awaitable);
    co_return 0;
  };
  EXPECT_THROW(rt.run(main()), std::bad_alloc);

  auto failing = base::Runtime::create({.workers = 1});
  ASSERT_TRUE(failing);
  auto thrower = []() -> asio::awaitable<int> {
    throw std::runtime_error("a bug");
    // Not reached, but it makes the lambda a coroutine: the exception is then thrown when the
    // coroutine runs, not when thrower() is called.
    co_return 0;
  };
  EXPECT_THROW((*failing)->run(thrower()), std::runtime_error);
}

}  // namespace
