#pragma once
// The program's asynchronous runtime and its three conventions.
//
// 1. One io_context, run by worker threads (one per core for the servers,
//    fewer for a one-shot command), carries every task; `Runtime::run`
//    drives the top-level coroutine to its end.
// 2. Blocking work (DNS-SD browsing, image processing) never runs on a
//    worker: `run_blocking` moves it to a separate thread pool, started the
//    first time it is asked for, and resumes the coroutine with its result.
// 3. Every time limit goes through `within` (base/within.h).
//
// Cancelling an awaitable (the losing side of a race, or a task whose
// cancellation slot fires) is how a pending operation is dropped. Cancelled
// coroutines unwind with Asio's operation_aborted at their next suspension;
// an operation must therefore keep its shared state consistent at every
// co_await, so that dropping it leaves nothing half-done.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <condition_variable>
#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/blocking.h"

namespace base {

template <class T>
using async_detail_stored_t = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

struct RuntimeError {
  std::string message;
};

class Runtime {
public:
  struct Options {
    // Worker threads for the io_context; 0 means one per core.
    unsigned workers = 0;
    // Threads for blocking work. A few suffice: blocking jobs are rare and
    // short, and more would only compete with the workers for the cores.
    // They start with the first call of blocking(), when a command opens
    // what needs them (a context, the probe's host); the others never do.
    unsigned blocking_threads = 4;
  };

  // Starts the worker threads; fails only when the system refuses to make a
  // thread.
  static std::expected<std::unique_ptr<Runtime>, RuntimeError> create(Options options);
  static std::expected<std::unique_ptr<Runtime>, RuntimeError> create() { return create(Options{}); }

  // Stops the workers and the blocking pool and joins them. Tasks that are
  // still pending are destroyed without resuming.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  // Starts the blocking threads on the first call; throws std::system_error
  // when the system refuses to make them.
  BlockingExecutor blocking();

  // Runs `main` on the workers and blocks the calling thread until it ends;
  // gives its result (T must be default-constructible, as Asio asks of a
  // spawned coroutine's result). Tasks that `main` spawned keep running on
  // the workers until the runtime is destroyed. An exception escaping `main`,
  // or any handler on a worker (an allocation failure), is rethrown here:
  // the first one ends the wait.
  template <class T>
  T run(boost::asio::awaitable<T> main);

private:
  explicit Runtime(unsigned blocking_threads);
  void start_workers(unsigned count);
  void worker_failed(std::exception_ptr failure);

  template <class T>
  struct Ending {
    bool done = false;
    std::exception_ptr failure;
    std::optional<async_detail_stored_t<T>> value;
  };

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  unsigned blocking_threads_;
  std::once_flag pool_started_;
  std::optional<boost::asio::thread_pool> pool_;
  std::vector<std::thread> workers_;
  // Guards the ending of `run` and worker_failure_.
  std::mutex ending_mutex_;
  std::condition_variable ended_;
  std::exception_ptr worker_failure_;
};

template <class T>
T Runtime::run(boost::asio::awaitable<T> main) {
  // Shared with the completion handler, which may still be running when
  // the waiting thread has already returned.
  auto ending = std::make_shared<Ending<T>>();
  auto finish = [this, ending](std::exception_ptr e, auto... value) {
    {
      std::lock_guard lock(ending_mutex_);
      ending->failure = e;
      if constexpr (sizeof...(value) > 0) {
        if (!e) ending->value.emplace(std::move(value)...);
      } else {
        ending->value.emplace();
      }
      ending->done = true;
    }
    ended_.notify_all();
  };
  if constexpr (std::is_void_v<T>)
    boost::asio::co_spawn(io_, std::move(main), [finish](std::exception_ptr e) mutable { finish(e); });
  else
    boost::asio::co_spawn(io_, std::move(main),
                          [finish](std::exception_ptr e, T value) mutable { finish(e, std::move(value)); });
  std::unique_lock lock(ending_mutex_);
  ended_.wait(lock, [&] { return ending->done || worker_failure_; });
  if (!ending->done) std::rethrow_exception(worker_failure_);
  if (ending->failure) std::rethrow_exception(ending->failure);
  if constexpr (!std::is_void_v<T>) return std::move(*ending->value);
}

namespace async_detail {

template <class R>
using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// Completion of a blocking call: the pool job and a cancellation race to
// claim the handler; the first one delivers it on the handler's own
// executor. The cancellation slot holds the call weakly, so a job that never
// runs (the pool stopped) frees the waiting coroutine with itself.
template <class Handler, class R>
struct BlockingCall {
  using Executor = boost::asio::associated_executor_t<Handler, boost::asio::any_io_executor>;

  BlockingCall(Handler h, Executor ex) : handler(std::move(h)), work(std::move(ex)) {}

  void finish(std::exception_ptr error, std::optional<Stored<R>> result) {
    std::optional<Handler> h;
    {
      std::lock_guard lock(mutex);
      if (!handler) return;
      h.emplace(std::move(*handler));
      handler.reset();
    }
    auto ex = work.get_executor();
    boost::asio::post(ex, [h = std::move(*h), error, result = std::move(result)]() mutable {
      std::move(h)(error, std::move(result));
    });
    work.reset();
  }

  std::mutex mutex;
  std::optional<Handler> handler;
  boost::asio::executor_work_guard<Executor> work;
};

}  // namespace async_detail

// Runs `f` on the blocking pool and resumes the caller with its result, on
// the caller's executor. `f` must own everything it touches (capture by
// value): when the caller is cancelled it resumes at once with Asio's
// operation_aborted, and `f` runs on to its end with its result dropped.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingExecutor pool, F f) {
  using R = std::invoke_result_t<F&>;
  using Stored = async_detail::Stored<R>;
  using Signature = void(std::exception_ptr, std::optional<Stored>);
  auto start = [pool](auto handler, F job) {
    using Handler = decltype(handler);
    using Call = async_detail::BlockingCall<Handler, R>;
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto ex = boost::asio::get_associated_executor(handler, boost::asio::any_io_executor(pool));
    auto call = std::make_shared<Call>(std::move(handler), std::move(ex));
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<Call>(call)](boost::asio::cancellation_type) {
        if (auto live = weak.lock()) live->finish(nullptr, std::nullopt);
      });
    }
    boost::asio::post(pool, [call, job = std::move(job)]() mutable {
      std::exception_ptr error;
      std::optional<Stored> result;
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          result.emplace();
        } else {
          result.emplace(job());
        }
      } catch (...) {
        error = std::current_exception();
      }
      call->finish(error, std::move(result));
    });
  };
  std::optional<Stored> result =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, Signature>(
          std::move(start), boost::asio::use_awaitable, std::move(f));
  if (!result) throw boost::system::system_error(boost::asio::error::operation_aborted);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace base
