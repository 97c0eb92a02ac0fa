#include "base/async.h"

#include <algorithm>
#include <system_error>

namespace base {

Runtime::Runtime(unsigned blocking_threads)
    : keep_running_(boost::asio::make_work_guard(io_)), blocking_threads_(blocking_threads) {}

BlockingExecutor Runtime::blocking() {
  std::call_once(pool_started_, [this] { pool_.emplace(blocking_threads_); });
  return pool_->get_executor();
}

void Runtime::worker_failed(std::exception_ptr failure) {
  {
    std::lock_guard lock(ending_mutex_);
    if (!worker_failure_) worker_failure_ = failure;
  }
  ended_.notify_all();
}

std::expected<std::unique_ptr<Runtime>, RuntimeError> Runtime::create(Options options) {
  unsigned workers = options.workers;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  const unsigned blocking = std::max(1u, options.blocking_threads);
  try {
    std::unique_ptr<Runtime> runtime(new Runtime(blocking));
    runtime->start_workers(workers);
    return runtime;
  } catch (const std::system_error& e) {
    // Thread creation is the one thing here that can fail; whatever started
    // is stopped and joined by the destructor on the way out.
    return std::unexpected(RuntimeError{.message = std::string("could not start the runtime's threads: ") + e.what()});
  }
}

void Runtime::start_workers(unsigned count) {
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    workers_.emplace_back([this] {
      // A handler that throws is a bug or an allocation failure; it ends
      // this worker and is handed to the thread waiting in run().
      try {
        io_.run();
      } catch (...) {
        worker_failed(std::current_exception());
      }
    });
  }
}

Runtime::~Runtime() {
  keep_running_.reset();
  io_.stop();
  for (auto& worker : workers_) worker.join();
  // The pool goes after the workers and before the io_context, so no
  // blocking job can post its result into a destroyed context.
  if (pool_) {
    pool_->stop();
    pool_->join();
  }
}

}  // namespace base
