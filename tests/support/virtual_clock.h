#pragma once
// A Clock whose time moves only when the test says so.
//
//   test_support::VirtualClock clock;
//   co_spawn(io, engine_run(clock), ...);
//   test_support::run_until_idle(io);   // every task now waits on the clock
//   clock.advance(std::chrono::seconds(4));
//   test_support::run_until_idle(io);   // sleeps that ended have resumed
//
// A spawned coroutine keeps its io_context busy until it ends, so tests run
// the context with run_until_idle (ready handlers only) rather than run().
// Sleeps end in deadline order (equal deadlines in the order they began). A
// cancelled sleep ends at once with operation_aborted, as a real timer's
// does. Meant for a test's own io_context on the test's thread.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace test_support {

class VirtualClock final : public core::Clock {
public:
  // Starts well after the steady clock's epoch, so instants before the first
  // one can still be formed.
  explicit VirtualClock(core::Instant start = core::Instant{} + std::chrono::hours(1)) : now_(start) {}

  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Each sleep waits on a timer of its own that never expires by itself:
  // advance() cancels it after marking it ended, a cancellation of the
  // sleeping coroutine cancels it without.
  boost::asio::awaitable<void> sleep(core::Duration duration) override {
    auto executor = co_await boost::asio::this_coro::executor;
    if (duration <= core::Duration::zero()) {
      co_await boost::asio::post(executor, boost::asio::use_awaitable);
      co_return;
    }
    auto sleeper = std::make_shared<Sleeper>(executor);
    Key key;
    {
      std::lock_guard lock(mutex_);
      key = Key{now_ + duration, next_sequence_++};
      sleepers_.emplace(key, sleeper);
    }
    co_await sleeper->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    {
      std::lock_guard lock(mutex_);
      sleepers_.erase(key);
    }
    if (!sleeper->ended) throw boost::system::system_error(boost::asio::error::operation_aborted);
  }

  core::Instant now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Moves time forward and ends every sleep whose deadline has come; their
  // coroutines resume when the io_context runs next.
  void advance(core::Duration duration) {
    std::vector<std::shared_ptr<Sleeper>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += duration;
      while (!sleepers_.empty() && sleepers_.begin()->first.first <= now_) {
        due.push_back(sleepers_.begin()->second);
        sleepers_.erase(sleepers_.begin());
      }
    }
    for (const auto& sleeper : due) {
      sleeper->ended = true;
      sleeper->timer.cancel();
    }
  }

  // Advances to the earliest pending deadline; false when nothing sleeps.
  bool advance_to_next() {
    core::Duration step;
    {
      std::lock_guard lock(mutex_);
      if (sleepers_.empty()) return false;
      step = sleepers_.begin()->first.first - now_;
    }
    advance(step);
    return true;
  }

  std::size_t pending_sleeps() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
  }

private:
  using Key = std::pair<core::Instant, std::uint64_t>;

  struct Sleeper {
    explicit Sleeper(boost::asio::any_io_executor executor)
        : timer(executor, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer timer;
    bool ended = false;
  };

  mutable std::mutex mutex_;
  core::Instant now_;
  std::uint64_t next_sequence_ = 0;
  std::map<Key, std::shared_ptr<Sleeper>> sleepers_;
};

// Runs the io_context until every task has ended or waits on something that
// only the test can bring about, such as virtual time.
inline void run_until_idle(boost::asio::io_context& io) {
  io.restart();
  while (io.poll() > 0) {
  }
}

}  // namespace test_support
