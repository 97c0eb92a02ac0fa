#include "app/shutdown.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <signal.h>

#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "app/output.h"
#include "app/shutdown_notices.h"

namespace app {

namespace {

namespace asio = boost::asio;
using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

// The process's one signal set and the calls waiting on it. A loop hands
// every signal to the calls waiting at that moment.
class StopSignals {
public:
  explicit StopSignals(asio::any_io_executor executor) : signals_(executor) {
    boost::system::error_code error;
    signals_.add(SIGINT, error);
    if (error) {
      usable_ = false;
      return;
    }
    boost::system::error_code term_error;
    boost::system::error_code hup_error;
    signals_.add(SIGTERM, term_error);
    signals_.add(SIGHUP, hup_error);
    // Both or neither: with only one of them heard, the other would still
    // end the process mid-write.
    if (term_error || hup_error) {
      signals_.remove(SIGTERM, error);
      signals_.remove(SIGHUP, error);
    }
    asio::co_spawn(executor, listen(), [](std::exception_ptr) {});
  }

  bool usable() const { return usable_; }

  std::shared_ptr<Wake> enlist(asio::any_io_executor executor) {
    auto wake = std::make_shared<Wake>(std::move(executor), 1);
    std::lock_guard lock(mutex_);
    if (unheard_) {
      unheard_ = false;
      wake->try_send(boost::system::error_code{});
    } else {
      waiting_.push_back(wake);
    }
    return wake;
  }
  void leave(const std::shared_ptr<Wake>& wake) {
    std::lock_guard lock(mutex_);
    waiting_.remove(wake);
  }

private:
  asio::awaitable<void> listen() {
    for (;;) {
      auto [error, number] = co_await signals_.async_wait(no_throw);
      (void)number;
      if (error == asio::error::operation_aborted) co_return;
      std::list<std::shared_ptr<Wake>> woken;
      {
        std::lock_guard lock(mutex_);
        woken.swap(waiting_);
        unheard_ = woken.empty();
      }
      for (const auto& wake : woken) wake->try_send(boost::system::error_code{});
    }
  }

  asio::signal_set signals_;
  bool usable_ = true;
  std::mutex mutex_;
  std::list<std::shared_ptr<Wake>> waiting_;
  // A signal came while nobody waited (the editor starting up, between two
  // waits): the next wait takes it, so no stop request is lost.
  bool unheard_ = false;
};

StopSignals& stop_signals(asio::any_io_executor executor) {
  // Never destroyed: destroying the set would give the signals their
  // default action back while a write may still run.
  static StopSignals* signals = new StopSignals(std::move(executor));
  return *signals;
}

}  // namespace

void print_notice(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_stderr(line);
}

void hear_stop_signals(asio::any_io_executor executor) { stop_signals(std::move(executor)); }

asio::awaitable<void> shutdown_signal() {
  auto executor = co_await asio::this_coro::executor;
  StopSignals& signals = stop_signals(executor);
  if (!signals.usable()) co_return;
  std::shared_ptr<Wake> wake = signals.enlist(executor);
  // Leaves the list however this wait ends, a lost race included.
  struct Leave {
    StopSignals& signals;
    std::shared_ptr<Wake> wake;
    ~Leave() { signals.leave(wake); }
  } leave{signals, wake};
  std::tuple<boost::system::error_code> woken = co_await wake->async_receive(no_throw);
  (void)woken;
}

asio::awaitable<core::ApplyReport> finish_write_on_signal(asio::awaitable<core::ApplyReport> write) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  // The write runs as a task of its own, so that a signal winning the race
  // below never cancels it.
  struct Ended {
    std::mutex mutex;
    std::optional<core::ApplyReport> report;
    std::exception_ptr failure;
  };
  auto ended = std::make_shared<Ended>();
  auto wake = std::make_shared<Wake>(executor, 1);
  asio::co_spawn(executor, std::move(write), [ended, wake](std::exception_ptr failure, core::ApplyReport report) {
    {
      std::lock_guard lock(ended->mutex);
      if (failure)
        ended->failure = failure;
      else
        ended->report = std::move(report);
    }
    wake->try_send(boost::system::error_code{});
  });
  bool announced = false;
  for (;;) {
    {
      std::lock_guard lock(ended->mutex);
      if (ended->failure) std::rethrow_exception(ended->failure);
      if (ended->report) co_return std::move(*ended->report);
    }
    std::variant<std::tuple<boost::system::error_code>, std::monostate> first =
        co_await (wake->async_receive(no_throw) || shutdown_signal());
    if (first.index() == 1) {
      print_notice(announced ? later_notice : first_notice);
      announced = true;
    }
  }
}

}  // namespace app
