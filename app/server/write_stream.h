#pragma once
// Streamed writes: an apply or restore answers at once with NDJSON, one
// line per step as it happens and a last line with the report. The write
// never waits for the client: lines wait in an unbounded queue, and a client
// that goes away only makes later lines vanish.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/server/http_message.h"
#include "app/writing.h"
#include "core/engine.h"

namespace app::server {

// Lines from the write's task to the connection that sends them. Any
// thread may push; one receiver takes them in order.
class LineQueue {
public:
  explicit LineQueue(boost::asio::any_io_executor executor) : wake_(std::move(executor), 1) {}

  void push(std::string line);
  // No more lines: the receiver ends after those already queued.
  void close();
  // The receiver is stopping early (the server is shutting down): its
  // pending and later `next` calls end at once.
  void interrupt();

  // The next line, or none once the queue is closed and empty (or
  // interrupted).
  boost::asio::awaitable<std::optional<std::string>> next();

private:
  void wake();

  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool closed_ = false;
  bool interrupted_ = false;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

// The step as one compact JSON line and "\n": members type, name, ok, ms,
// detail (left out when empty), label.
std::string step_report_line(const core::Step& step);
// {"type":"report","report":...} and "\n".
std::string report_line(const core::ApplyReport& report);

// Starts the write in a task of its own and answers 200 application/x-ndjson
// at once with its lines as the body.
Reply ndjson_response(AppContext context, WriteJob job, boost::asio::any_io_executor executor);

}  // namespace app::server
