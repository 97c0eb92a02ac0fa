#pragma once
// Writes: one at a time per phone in this process, each run by the engine in
// a task of its own that finishes even when the request that started it is
// cancelled, with its steps relayed to the caller as they happen.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/app_error.h"
#include "app/device_request.h"
#include "core/apply_report.h"
#include "core/device_access.h"
#include "core/engine.h"
#include "core/ops.h"

namespace app {

// Holds a udid in the context's write-lock set until destroyed.
class WriteLockGuard {
public:
  // Holds nothing (Asio asks a spawned coroutine's result to be
  // default-constructible).
  WriteLockGuard() = default;
  WriteLockGuard(std::shared_ptr<ContextState> state, std::string udid)
      : state_(std::move(state)), udid_(std::move(udid)) {}
  WriteLockGuard(WriteLockGuard&& other) noexcept = default;
  WriteLockGuard& operator=(WriteLockGuard&& other) noexcept;
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;
  ~WriteLockGuard() { release(); }

  const std::string& udid() const { return udid_; }

private:
  void release();

  std::shared_ptr<ContextState> state_;  // null once moved from
  std::string udid_;
};

// Everything a write needs, built before it starts. Dropping a job that was
// never started releases the phone.
struct WriteJob {
  core::ListedDevice device;
  // An ApplyRequest (fingerprint and ops) or a RestoreRequest (backup id and
  // the fingerprint the phone is expected to show, when given).
  core::WriteRequest request;
  WriteLockGuard guard;

  // "apply" or "restore".
  std::string_view kind_name() const;
};

// Called with each step, in order, on the caller's task.
using Progress = std::function<void(const core::Step&)>;

// The busy error when this process is writing the phone already.
std::expected<WriteLockGuard, AppError> acquire_write_lock(const AppContext& context, const std::string& udid);

// The job of writing `request` to `device`, with the phone held for it; the
// busy error when this process is writing the phone already.
std::expected<WriteJob, AppError> hold_device_for_write(const AppContext& context, core::ListedDevice device,
                                                        core::WriteRequest request);

// The phone chosen for a write (a Wi-Fi-only phone with changes over Wi-Fi
// off is refused before any lock), held for it, with the plan.
boost::asio::awaitable<std::expected<WriteJob, AppError>> claim_device_for_write(
    AppContext context, DeviceRequest requested, std::string fingerprint, std::vector<core::Op> ops);

// Reports "started" (0 ms), runs the write in a task of its own and relays
// its steps until it ends. Never fails: every failure is an outcome. When
// the caller is cancelled, the write runs on, its steps are dropped, and the
// phone and the running-writes count are released when it ends.
boost::asio::awaitable<core::ApplyReport> start_write(AppContext context, WriteJob job, Progress progress = {});

// Runs one write to a phone to its end. On the demo phone the run's scenario
// is scripted first, under the phone's lock, so every write of a run behaves
// alike. The connection failures that the `unknown` scenario scripts belong
// to that one write: they are lifted when it has ended, so that the resolve
// its report advises works at once.
boost::asio::awaitable<core::ApplyReport> run_write(AppContext context, core::ListedDevice device,
                                                    core::WriteRequest request, core::StepObserver observer = {});

// The report of a write whose task ended without one: outcome unknown,
// the failure in a note.
core::ApplyReport stopped_write_report(std::string udid, std::string kind, std::string_view failure);

// The report of a write that was not needed: the phone already shows the plan.
core::ApplyReport no_changes_report(std::string udid, std::string kind);

// The front-end's wait when it has been told to stop.
struct ShutdownWatch {
  // Prints one line to standard error.
  std::function<void(std::string_view)> notice;
  // How many stop signals came after the first one so far.
  std::function<unsigned()> further_stops;
};

enum class WriteWaitEnd {
  none_running,  // nothing was printed
  finished,
  // A write may be cut off when the program ends: its result is unknown.
  limit_passed,
};

// Completes at once when no write is running; else waits, looking every 50
// ms on the context's clock, until the writes have ended or the longest
// write time has passed, with the notices the menu-bar app recognises.
boost::asio::awaitable<WriteWaitEnd> serve_until_shutdown(AppContext context, ShutdownWatch watch);

}  // namespace app
