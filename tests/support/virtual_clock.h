#pragma once
// A Clock whose time moves only when the test says so.
//
//   test_support::VirtualClock clock;
//   co_spawn(io, engine_run(clock), ...);
//   test_support::run_until_idle(io);   // every task now waits on the clock
//   clock.advance(std::chrono::seconds(4));
//   test_support::run_until_idle(io);   // sleeps that ended have resumed
//
// Pending sleeps do not keep an io_context running, so io.run() returns as
// soon as every task waits on virtual time. Sleeps end in deadline order
// (equal deadlines in the order they began). A cancelled sleep ends at once.
// Meant for a test's own io_context on the test's thread.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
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

  boost::asio::awaitable<void> sleep(core::Duration duration) override {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
        [this, duration](auto handler) { begin(std::move(handler), duration); }, boost::asio::use_awaitable);
  }

  core::Instant now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Moves time forward and ends every sleep whose deadline has come; their
  // coroutines resume when the io_context runs next.
  void advance(core::Duration duration) {
    std::vector<Sleeper> due;
    {
      std::lock_guard lock(mutex_);
      now_ += duration;
      while (!sleepers_.empty() && sleepers_.begin()->first.first <= now_) {
        due.push_back(std::move(sleepers_.begin()->second));
        sleepers_.erase(sleepers_.begin());
      }
    }
    for (Sleeper& sleeper : due) {
      sleeper.slot.clear();
      finish(sleeper.executor, std::move(sleeper.handler));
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
  using Handler = boost::asio::any_completion_handler<void()>;
  using Key = std::pair<core::Instant, std::uint64_t>;

  struct Sleeper {
    boost::asio::any_io_executor executor;
    Handler handler;
    boost::asio::cancellation_slot slot;
  };

  // Resumes the sleeper on its own executor, never inline.
  static void finish(boost::asio::any_io_executor executor, Handler handler) {
    boost::asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(); });
  }

  template <class H>
  void begin(H handler, core::Duration duration) {
    boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
    if (duration <= core::Duration::zero()) {
      finish(executor, Handler(std::move(handler)));
      return;
    }
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    std::lock_guard lock(mutex_);
    const Key key{now_ + duration, next_sequence_++};
    sleepers_.emplace(key, Sleeper{executor, Handler(std::move(handler)), slot});
    if (slot.is_connected()) slot.assign([this, key](boost::asio::cancellation_type) { cancel(key); });
  }

  // Runs inside the slot's handler, so the slot is left alone here: the
  // next operation of the coroutine replaces the handler.
  void cancel(Key key) {
    Sleeper sleeper;
    {
      std::lock_guard lock(mutex_);
      auto found = sleepers_.find(key);
      if (found == sleepers_.end()) return;
      sleeper = std::move(found->second);
      sleepers_.erase(found);
    }
    finish(sleeper.executor, std::move(sleeper.handler));
  }

  mutable std::mutex mutex_;
  core::Instant now_;
  std::uint64_t next_sequence_ = 0;
  std::map<Key, Sleeper> sleepers_;
};

// Runs the io_context until every task has ended or waits on something that
// only the test can bring about, such as virtual time.
inline void run_until_idle(boost::asio::io_context& io) {
  io.restart();
  io.run();
}

}  // namespace test_support
