#pragma once
// The handle on the runtime's blocking pool, apart from the rest of the
// runtime so that the headers of the components it is handed to stay light.

#include <boost/asio/thread_pool.hpp>

namespace base {

// Where blocking work runs (base::run_blocking). The program has one pool,
// the runtime's; a component handed this executor never makes threads of
// its own, and whoever hands it over keeps the pool alive for as long as the
// component may post to it.
using BlockingExecutor = boost::asio::thread_pool::executor_type;

}  // namespace base
