#pragma once
// The write engine: the one object through which a phone is read, a plan is
// written, a backup is restored and an unfinished write is settled. Built
// anew for each request from the application context's DeviceAccess, data
// folder and settings.
//
// Every write, apply or restore, runs one fixed procedure of named, timed
// steps: the phone's lock file, the check for an unsettled earlier write, a
// read, the checks against the plan, a backup, the pending-write marker, the
// send, the read-backs and, when the layout landed wrongly, a rollback. It
// always ends in an ApplyReport, never in an error.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/apply_report.h"
#include "core/clock.h"
#include "core/device_access.h"
#include "core/device_memory.h"
#include "core/device_records.h"
#include "core/engine_fwd.h"
#include "core/engine_settings.h"
#include "core/grid.h"
#include "core/model.h"
#include "core/ops.h"
#include "core/payload.h"
#include "core/pending_write.h"
#include "core/step_log.h"
#include "core/store.h"
#include "device/error.h"
#include "device/lock_state.h"
#include "plist/value.h"

namespace core {

// The failure of an engine read, of a connection that a write run opens, and
// of a settling run.
class EngineError {
public:
  enum class Kind { device, payload, store, read_timeout, wrong_device };

  static EngineError device(device::DeviceError error) { return EngineError(Made{}, std::move(error)); }
  static EngineError payload(PayloadError error) { return EngineError(Made{}, std::move(error)); }
  static EngineError store(StoreError error) { return EngineError(Made{}, std::move(error)); }
  // `network`: the phone was read over Wi-Fi, so the texts speak of it.
  static EngineError read_timeout(bool network = false) { return EngineError(Made{}, ReadTimeout{network}); }
  // Carries the udid that answered.
  static EngineError wrong_device(std::string answered) { return EngineError(Made{}, WrongDevice{std::move(answered)}); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // Only for the matching kinds.
  const device::DeviceError* device_error() const { return std::get_if<device::DeviceError>(&value_); }
  const StoreError* store_error() const { return std::get_if<StoreError>(&value_); }
  // Whether a read timeout came over Wi-Fi; false for every other kind.
  bool timed_out_on_network() const {
    const auto* timeout = std::get_if<ReadTimeout>(&value_);
    return timeout != nullptr && timeout->network;
  }

  // The device or store error's own text; "could not understand the layout:
  // {}"; "the device took too long to answer"; "a different device answered
  // ({})".
  std::string text() const;

private:
  struct ReadTimeout {
    bool network = false;
  };
  struct WrongDevice {
    std::string udid;
  };
  using Value = std::variant<device::DeviceError, PayloadError, StoreError, ReadTimeout, WrongDevice>;
  // Only the named constructors make one; a converting constructor would
  // take part in std::expected's constructibility checks.
  struct Made {};
  EngineError(Made, Value value) : value_(std::move(value)) {}

  Value value_;
};

template <class T>
using EngineResult = std::expected<T, EngineError>;

// What a read of the phone gives.
struct PhoneRead {
  Layout layout;          // names filled in from the installed apps
  Grid grid;              // from the metrics, or typical values with a fallback note
  plist::Value icon_state;  // exactly as received; it becomes the backup's content
  DeviceInfo info;
  std::vector<InstalledApp> installed_apps;  // in the phone's order
  std::string fingerprint;                   // layout_fingerprint of the layout
  DeviceMemory memory;                       // after this read updated it
  device::LockState lock_state = device::LockState::unknown;  // unknown when the call failed
};

// What an apply writes: ops applied to the fresh read, or a complete planned
// layout whose positions are taken while its items are refreshed from the
// phone.
struct PlannedChanges {
  std::variant<std::vector<Op>, Layout> value;
};

struct ApplyRequest {
  std::string fingerprint;  // of the read the plan was made against
  PlannedChanges changes;
};

// A backup is named by its id (the stem of its property-list file) and is
// only ever opened inside the phone's own backups folder.
struct RestoreRequest {
  std::string backup_id;
  // The fingerprint the phone is expected to show; without it the baseline
  // check is skipped.
  std::optional<std::string> expected_fingerprint;
};

using WriteRequest = std::variant<ApplyRequest, RestoreRequest>;

// Which layout the phone shows, compared with an unfinished write's marker.
enum class ResolveState { nothing_pending, before, target, other };

// "nothing_pending", "before", "target", "other".
std::string_view to_string(ResolveState state);

struct Resolution {
  ResolveState state = ResolveState::nothing_pending;
  std::string advice;
  // The marker that was settled; absent when there was none or it could not
  // be read.
  std::optional<PendingWrite> marker;
};

// Each run borrows the engine: it must outlive every run it started (a
// background write keeps its engine alive until the report is made).
class Engine {
public:
  // The default settings, the system clock and no observer. The device access
  // must outlive the engine.
  Engine(DeviceAccess& access, std::filesystem::path data_folder);

  Engine& with_settings(EngineSettings settings) {
    settings_ = std::move(settings);
    return *this;
  }
  // The clock must outlive the engine; tests drive a virtual one.
  Engine& with_clock(Clock& clock) {
    clock_ = &clock;
    return *this;
  }
  Engine& with_observer(StepObserver observer) {
    observer_ = std::move(observer);
    return *this;
  }

  const EngineSettings& settings() const { return settings_; }
  DeviceAccess& access() const { return *access_; }
  const std::filesystem::path& data_folder() const { return data_folder_; }
  Clock& clock() const { return *clock_; }
  const StepObserver& observer() const { return observer_; }

  // A trace of this engine's clock and observer.
  StepLog start_trace(std::string udid, std::string run_name) const;

  // Every run takes the phone as it was listed: each connection of the run
  // opens it on that transport.

  // Reads the phone (the trace is named "read" and dropped); the session the
  // read opened is closed.
  boost::asio::awaitable<EngineResult<PhoneRead>> read(ListedDevice device);
  // Writes the plan; every failure is an outcome of the report.
  boost::asio::awaitable<ApplyReport> apply(ListedDevice device, std::string plan_fingerprint, PlannedChanges changes);
  boost::asio::awaitable<ApplyReport> restore(ListedDevice device, std::string backup_id,
                                              std::optional<std::string> expected_fingerprint);
  boost::asio::awaitable<ApplyReport> write(ListedDevice device, WriteRequest request);
  // Settles an unfinished write: holds the phone's lock, reads the marker,
  // reads the phone, says which layout it shows and removes the marker. It
  // never writes to the phone. A call that fails leaves the marker as it was.
  boost::asio::awaitable<EngineResult<Resolution>> resolve(ListedDevice device);

private:
  EngineSettings settings_;
  DeviceAccess* access_;
  std::filesystem::path data_folder_;
  Clock* clock_;
  StepObserver observer_;
};

}  // namespace core
