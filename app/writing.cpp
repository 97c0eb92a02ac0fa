#include "app/writing.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "app/devices.h"
#include "app/shutdown_notices.h"
#include "base/result.h"
#include "core/demo_scenario.h"
#include "core/fake.h"

namespace app {

namespace {

// An unbounded queue of steps from the write's task to its caller: the
// engine never waits for a slow caller. A one-slot channel only wakes the
// caller; the steps themselves wait in the deque.
class StepQueue {
public:
  explicit StepQueue(boost::asio::any_io_executor executor) : wake_(std::move(executor), 1) {}

  void push(core::Step step) {
    {
      std::lock_guard lock(mutex_);
      steps_.push_back(std::move(step));
    }
    wake_.try_send(boost::system::error_code{});
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.try_send(boost::system::error_code{});
  }

  // Moves the steps that came since the last call into `out`; false once
  // the queue is closed and drained. (A plain flag result: g++ 12 breaks
  // class-type values returned from this coroutine.)
  boost::asio::awaitable<bool> take(std::deque<core::Step>& out) {
    for (;;) {
      bool ended = false;
      {
        std::lock_guard lock(mutex_);
        if (!steps_.empty()) {
          out.swap(steps_);
        } else {
          ended = closed_;
        }
      }
      if (!out.empty()) co_return true;
      if (ended) co_return false;
      std::tuple<boost::system::error_code> woken =
          co_await wake_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (std::get<0>(woken) == boost::asio::error::operation_aborted)
        throw boost::system::system_error(std::get<0>(woken));
    }
  }

private:
  std::mutex mutex_;
  std::deque<core::Step> steps_;
  bool closed_ = false;
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

// What the write's task ends with, read by the caller once the queue closes.
struct WriteEnd {
  std::mutex mutex;
  std::optional<core::ApplyReport> report;
  std::string failure;  // when the task ended by an exception
};

// Lowers the running-writes count once, however the task ends.
class RunningWrite {
public:
  explicit RunningWrite(std::shared_ptr<ContextState> state) : state_(std::move(state)) {}
  RunningWrite(const RunningWrite&) = delete;
  RunningWrite& operator=(const RunningWrite&) = delete;
  ~RunningWrite() { state_->running_writes.fetch_sub(1); }

private:
  std::shared_ptr<ContextState> state_;
};

boost::asio::awaitable<core::ApplyReport> detached_write(AppContext context, WriteJob job,
                                                         std::shared_ptr<StepQueue> steps,
                                                         std::unique_ptr<RunningWrite> running) {
  // Released in reverse order when the frame ends: the phone leaves the
  // write-lock set, then the count goes down.
  std::unique_ptr<RunningWrite> count = std::move(running);
  WriteLockGuard guard = std::move(job.guard);
  // Named, not a temporary of the co_await expression: g++ 12 destroys
  // such temporaries twice.
  core::StepObserver observer = [steps](const core::Step& step) { steps->push(step); };
  core::ApplyReport report = co_await run_write(context, job.device, std::move(job.request), std::move(observer));
  // Released before the caller hears of the end, so that it finds the phone
  // free; an exception releases both as the frame unwinds.
  { WriteLockGuard released = std::move(guard); }
  count.reset();
  co_return report;
}

// The connection numbers a scenario made fail for one write.
using ScriptedFailures = std::vector<std::uint64_t>;

ScriptedFailures script_write(const DemoPhone& demo) {
  auto state = core::lock_fake_state(*demo.phone);
  const std::set<std::uint64_t> before = state->connect_failures;
  core::script_demo_write(*state, demo.scenario);
  ScriptedFailures added;
  for (std::uint64_t n : state->connect_failures)
    if (!before.contains(n)) added.push_back(n);
  return added;
}

// Lifts the failures when the write has ended, also when it is cancelled
// and its frame is destroyed.
class LiftFailures {
public:
  LiftFailures(const DemoPhone& demo, ScriptedFailures failures) : demo_(demo), failures_(std::move(failures)) {}
  LiftFailures(const LiftFailures&) = delete;
  LiftFailures& operator=(const LiftFailures&) = delete;
  ~LiftFailures() {
    if (failures_.empty()) return;
    auto state = core::lock_fake_state(*demo_.phone);
    for (std::uint64_t n : failures_) state->connect_failures.erase(n);
  }

private:
  const DemoPhone& demo_;
  ScriptedFailures failures_;
};

}  // namespace

WriteLockGuard& WriteLockGuard::operator=(WriteLockGuard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    udid_ = std::move(other.udid_);
  }
  return *this;
}

void WriteLockGuard::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->writing_mutex);
    state_->writing.erase(udid_);
  }
  state_.reset();
}

std::string_view WriteJob::kind_name() const {
  return std::holds_alternative<core::ApplyRequest>(request) ? "apply" : "restore";
}

std::expected<WriteLockGuard, AppError> acquire_write_lock(const AppContext& context, const std::string& udid) {
  ContextState& state = context.state();
  std::lock_guard lock(state.writing_mutex);
  if (!state.writing.insert(udid).second) return std::unexpected(app_error_busy());
  return WriteLockGuard(context.shared_state(), udid);
}

std::expected<WriteJob, AppError> hold_device_for_write(const AppContext& context, core::ListedDevice device,
                                                        core::WriteRequest request) {
  WriteLockGuard guard = TRY(acquire_write_lock(context, device.udid));
  return WriteJob{.device = std::move(device), .request = std::move(request), .guard = std::move(guard)};
}

boost::asio::awaitable<std::expected<WriteJob, AppError>> claim_device_for_write(
    AppContext context, DeviceRequest requested, std::string fingerprint, std::vector<core::Op> ops) {
  CO_TRY(auto device, co_await select_device_for_write(context, std::move(requested)));
  core::WriteRequest request = core::ApplyRequest{std::move(fingerprint), core::PlannedChanges{std::move(ops)}};
  co_return hold_device_for_write(context, std::move(device), std::move(request));
}

boost::asio::awaitable<core::ApplyReport> run_write(AppContext context, core::ListedDevice device,
                                                    core::WriteRequest request, core::StepObserver observer) {
  // The context copy in this frame keeps the demo phone alive for the guard.
  std::optional<LiftFailures> lift;
  if (const DemoPhone* demo = context.source().demo()) lift.emplace(*demo, script_write(*demo));
  core::Engine engine = context.engine(std::move(observer));
  co_return co_await engine.write(std::move(device), std::move(request));
}

boost::asio::awaitable<core::ApplyReport> start_write(AppContext context, WriteJob job, Progress progress) {
  if (progress) progress(core::Step{.name = "started", .ok = true, .ms = 0, .detail = {}});
  const std::string udid = job.device.udid;
  const std::string kind(job.kind_name());
  auto executor = co_await boost::asio::this_coro::executor;
  auto steps = std::make_shared<StepQueue>(executor);
  auto end = std::make_shared<WriteEnd>();

  context.state().running_writes.fetch_add(1);
  auto running = std::make_unique<RunningWrite>(context.shared_state());
  // A task of its own, not tied to this request's cancellation.
  boost::asio::co_spawn(executor, detached_write(context, std::move(job), steps, std::move(running)),
                        [steps, end](std::exception_ptr error, core::ApplyReport report) {
                          {
                            std::lock_guard lock(end->mutex);
                            if (error) {
                              try {
                                std::rethrow_exception(error);
                              } catch (const std::exception& e) {
                                end->failure = e.what();
                              } catch (...) {
                                end->failure = "an unknown failure";
                              }
                            } else {
                              end->report = std::move(report);
                            }
                          }
                          steps->close();
                        });

  // (g++ 12 mishandles a co_await in a loop condition.)
  for (;;) {
    std::deque<core::Step> batch;
    const bool more = co_await steps->take(batch);
    if (!more) break;
    for (const core::Step& step : batch)
      if (progress) progress(step);
  }

  std::lock_guard lock(end->mutex);
  if (end->report) co_return std::move(*end->report);
  co_return stopped_write_report(udid, kind, end->failure);
}

core::ApplyReport stopped_write_report(std::string udid, std::string kind, std::string_view failure) {
  core::ApplyReport report;
  report.udid = std::move(udid);
  report.kind = std::move(kind);
  report.outcome = core::Outcome::unknown;
  report.notes.push_back(fmt::format("The write stopped unexpectedly ({}).", failure));
  report.advice =
      "The write stopped unexpectedly, so its result is unknown. Do not write again yet: resolve the pending write, "
      "which reads the phone and says which layout it shows.";
  return report;
}

core::ApplyReport no_changes_report(std::string udid, std::string kind) {
  core::ApplyReport report;
  report.udid = std::move(udid);
  report.kind = std::move(kind);
  report.outcome = core::Outcome::no_changes;
  report.advice = "The phone, read just now, already shows this layout, so nothing was written and nobody was asked.";
  return report;
}

boost::asio::awaitable<WriteWaitEnd> serve_until_shutdown(AppContext context, ShutdownWatch watch) {
  const ContextState& state = context.state();
  if (state.running_writes.load() == 0) co_return WriteWaitEnd::none_running;
  auto notice = [&](std::string_view line) {
    if (watch.notice) watch.notice(line);
  };
  constexpr std::string_view finishing = first_notice;
  notice(finishing);
  const core::Duration limit = longest_write_time(context);
  core::Clock& clock = context.clock();
  const core::Instant began = clock.now();
  unsigned stops_seen = 0;
  for (;;) {
    if (state.running_writes.load() == 0) {
      notice("plinkora: the write finished; stopping.");
      co_return WriteWaitEnd::finished;
    }
    if (core::elapsed(began, clock.now()) >= limit) {
      notice(fmt::format(
          "plinkora: a write was still running after {} s; stopping anyway. Its result may be unknown: run "
          "`plinkora resolve` before writing again.",
          std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
      co_return WriteWaitEnd::limit_passed;
    }
    const unsigned stops = watch.further_stops ? watch.further_stops() : 0;
    for (; stops_seen < stops; ++stops_seen)
      notice(stops_seen == 0 ? finishing : later_notice);
    co_await clock.sleep(std::chrono::milliseconds(50));
  }
}

}  // namespace app
