/*
 * Runs a write in its own task and passes its progress to the connection as JSON lines.
 * ndjson_response spawns stream_report and returns a reply holding the same LineQueue; the task
 * pushes lines and closes the queue, and the receiver takes them through next. A mutex guards the
 * lines and flags, while the one-slot channel carries no data and only wakes the receiver.
 */
#include "app/server/write_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include <exception>
#include <tuple>

#include "app/output.h"
#include "app/views.h"
#include "base/json_write.h"

namespace app::server {

namespace {

std::string as_line(const nlohmann::ordered_json& value) {
  std::string line;
  try {
    line = base::write_json(value, base::JsonStyle::compact);
  } catch (const nlohmann::json::exception&) {
    // An empty object keeps the line valid JSON, so the stream can still be read line by line.
    line = "{}";
  }
  line += '\n';
  return line;
}

// Runs the write to its end; the queue closes when this task ends, however
// it ends, so the body always finishes.
boost::asio::awaitable<void> stream_report(AppContext context, WriteJob job, std::shared_ptr<LineQueue> lines) {
  // The destructor runs on a return and on an exception alike; without the close, the receiver
  // would wait forever in next.
  struct CloseAtEnd {
    std::shared_ptr<LineQueue> lines;
    ~CloseAtEnd() { lines->close(); }
  } close_at_end{lines};
  Progress progress = [lines](const core::Step& step) { lines->push(step_report_line(step)); };
  const core::ApplyReport report = co_await start_write(std::move(context), std::move(job), std::move(progress));
  // Pushed before the guard closes the queue, so the report is still delivered as the last line.
  lines->push(report_line(report));
}

}  // namespace

void LineQueue::push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  wake();
}

void LineQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake();
}

void LineQueue::interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  wake();
}

// A full slot makes try_send fail, which is harmless: one pending wake is enough for next to look
// again. Three pushes may leave three lines and one wake; next takes the lines without waiting,
// then uses up the spare wake, finds nothing and waits once more.
void LineQueue::wake() { wake_.try_send(boost::system::error_code{}); }

boost::asio::awaitable<std::optional<std::string>> LineQueue::next() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Checked first, so an interrupt drops lines still queued; closed_ is checked last, so a
      // close lets them out.
      if (interrupted_) co_return std::nullopt;
      if (!lines_.empty()) {
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        co_return line;
      }
      if (closed_) co_return std::nullopt;
    }
    // The lock is released before this wait, or push could never get in. A push between the two is
    // not missed, as its wake stays in the slot.
    std::tuple<boost::system::error_code> woken =
        co_await wake_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (std::get<0>(woken) == boost::asio::error::operation_aborted) co_return std::nullopt;
  }
}

std::string step_report_line(const core::Step& step) {
  ReportLine line;
  line.type = ReportLine::Type::step;
  line.step = step;
  return as_line(to_json(line));
}

std::string report_line(const core::ApplyReport& report) {
  ReportLine line;
  line.type = ReportLine::Type::report;
  line.report = report;
  return as_line(to_json(line));
}

Reply ndjson_response(AppContext context, WriteJob job, boost::asio::any_io_executor executor) {
  // Shared by the reply and the task, so the queue outlives whichever ends first.
  auto lines = std::make_shared<LineQueue>(executor);
  boost::asio::co_spawn(executor, stream_report(std::move(context), std::move(job), lines),
                        [](std::exception_ptr failure) {
                          // Only allocation can fail here; the write itself
                          // reports every failure in its report.
                          if (failure) write_stderr("plinkora: a write stream stopped unexpectedly.\n");
                        });
  Reply reply;
  reply.stream = std::move(lines);
  reply.set_header("content-type", "application/x-ndjson");
  reply.set_header("cache-control", "no-store");
  return reply;
}

}  // namespace app::server
