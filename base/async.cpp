#include "base/async.h"

#include <algorithm>
#include <system_error>

namespace base {

Runtime::Runtime(unsigned blocking_threads)
    : keep_running_(boost::asio::make_work_guard(io_)), pool_(blocking_threads) {}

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
  for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  keep_running_.reset();
  io_.stop();
  for (auto& worker : workers_) worker.join();
  // The pool goes after the workers and before the io_context, so no
  // blocking job can post its result into a destroyed context.
  pool_.stop();
  pool_.join();
}

}  // namespace base
