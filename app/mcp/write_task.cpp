#include "app/mcp/write_task.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "app/mcp/tool_result.h"
#include "app/mcp/write_report.h"
#include "app/step_labels.h"
#include "base/time.h"

namespace app::mcp {
namespace {

// The steps from the write's task to the call that started it, unbounded so
// that the write never waits for a slow client, and how the task ended. A
// one-slot channel only wakes the reader; the steps wait in the deque.
class WriteChannel {
public:
  explicit WriteChannel(boost::asio::any_io_executor executor) : wake_(std::move(executor), 1) {}

  // Dropped once the call has been answered.
  void push(core::Step step) {
    {
      std::lock_guard lock(mutex_);
      if (reader_gone_) return;
      steps_.push_back(std::move(step));
    }
    wake_.try_send(boost::system::error_code{});
  }
  void end(std::optional<core::ApplyReport> report, std::string failure) {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      report_ = std::move(report);
      failure_ = std::move(failure);
    }
    wake_.try_send(boost::system::error_code{});
  }
  void leave() {
    std::lock_guard lock(mutex_);
    reader_gone_ = true;
    steps_.clear();
  }

  enum class Wake { steps, ended, cancelled };
  // The steps that came since the last call, else the end; cancelled when
  // the reading call is.
  boost::asio::awaitable<Wake> take(std::deque<core::Step>& out) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!steps_.empty()) {
          out.swap(steps_);
          co_return Wake::steps;
        }
        if (closed_) co_return Wake::ended;
      }
      auto [woken] = co_await wake_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
      // Only a cancellation fails a receive (as channel_cancelled).
      if (woken) co_return Wake::cancelled;
    }
  }

  std::optional<core::ApplyReport> report() {
    std::lock_guard lock(mutex_);
    return report_;
  }
  std::string failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

private:
  std::mutex mutex_;
  std::deque<core::Step> steps_;
  bool closed_ = false;
  bool reader_gone_ = false;
  std::optional<core::ApplyReport> report_;
  std::string failure_;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

boost::asio::awaitable<core::ApplyReport> background_write_task(WriteJob job, std::string udid,
                                                                std::shared_ptr<McpServer> server,
                                                                std::shared_ptr<WriteChannel> channel,
                                                                WriteRunner runner) {
  // on_write_progress: into the table, then to the call while it listens.
  Progress observer = [server, udid, channel](const core::Step& step) {
    server->write_tasks().step(udid, step);
    channel->push(step);
  };
  AppContext context = server->app();
  core::ApplyReport report = co_await runner(std::move(context), std::move(job), std::move(observer));
  server->write_tasks().finish(udid, report, server_date(*server));
  co_return report;
}

std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "an unknown failure";
}

bool cancelled(const boost::asio::cancellation_state& state) {
  return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace

std::string server_date(const McpServer& server) { return base::format_utc(base::floor_to_second(server.wall_now())); }

boost::asio::awaitable<nlohmann::json> run_write_task(std::shared_ptr<McpServer> server, ToolCall call, WriteJob job,
                                                      ConfirmedBy confirmed_by, WriteRunner runner) {
  // A cancellation is answered, not thrown: the write outlives the call.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  if (!runner) runner = [](AppContext context, WriteJob write, Progress progress) {
    return start_write(std::move(context), std::move(write), std::move(progress));
  };
  const std::string udid = job.device.udid;
  const std::string kind(job.kind_name());
  server->write_tasks().start(udid, kind, confirmed_by, server_date(*server));

  auto executor = co_await boost::asio::this_coro::executor;
  auto channel = std::make_shared<WriteChannel>(executor);
  // A task of its own: nothing that happens to the call stops it. However it
  // ends, its table entry is finished, so that write_status and
  // resolve_unknown_write never see a write that will not end.
  boost::asio::co_spawn(executor, background_write_task(std::move(job), udid, server, channel, std::move(runner)),
                        [server, channel, udid, kind](std::exception_ptr failure, core::ApplyReport report) {
                          if (!failure) {
                            channel->end(std::move(report), {});
                            return;
                          }
                          const std::string why = failure_text(failure);
                          server->write_tasks().finish(udid, stopped_write_report(udid, kind, why),
                                                       server_date(*server));
                          channel->end(std::nullopt, why);
                        });

  std::uint32_t progress = 0;
  for (;;) {
    std::deque<core::Step> batch;
    const WriteChannel::Wake wake = co_await channel->take(batch);
    if (wake == WriteChannel::Wake::cancelled) {
      channel->leave();
      co_return error_result(server->demo(),
                             tool_error("cancelled", "The request was cancelled, but the write carries on to its end.",
                                        false, "Call write_status for its result."));
    }
    if (wake == WriteChannel::Wake::ended) break;
    for (const core::Step& step : batch) {
      if (!call.progress_token) continue;
      if (cancelled(co_await boost::asio::this_coro::cancellation_state)) continue;
      ++progress;
      send_progress(call, progress, std::nullopt, step_label(step.name) + (step.ok ? "" : " (failed)"));
    }
  }
  channel->leave();
  std::optional<core::ApplyReport> report = channel->report();
  if (!report)
    co_return error_result(server->demo(),
                           tool_error("internal", fmt::format("The write task failed ({}).", channel->failure()), false,
                                      "Call write_status, then resolve_unknown_write before writing again."));
  ToolAnswer written = apply_report_json(*report, confirmed_by);
  co_return tool_result(server->demo(), std::move(written.text), std::move(written.structured), written.is_error);
}

}  // namespace app::mcp
