#pragma once
// The record of one write run: its named, timed steps, its outcome, why it
// wrote nothing when it refused, and what the person should do next.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/ops.h"
#include "core/validate.h"

namespace core {

// One traced step of a run.
struct Step {
  std::string name;
  bool ok = false;
  // The step's own duration in whole milliseconds (rounded down).
  std::uint64_t ms = 0;
  // A sentence fragment for people; may be empty.
  std::string detail;
  friend bool operator==(const Step&, const Step&) = default;
};

// In this order; the enumerators are the JSON words.
enum class Outcome { verified, ignored_write, rolled_back, rollback_failed, unknown, no_changes, refused };

std::string_view to_string(Outcome outcome);

// Why a run wrote nothing. Tagged by its reason; each reason carries its own
// data, written as JSON members after "reason".
struct Refusal {
  struct Busy {
    friend bool operator==(const Busy&, const Busy&) = default;
  };
  // An earlier write is unsettled. For a marker that cannot be read, kind is
  // "unknown", started_at "unreadable" and backup the newest readable
  // backup's path (empty when there is none).
  struct PendingWriteFound {
    std::string started_at;
    std::string kind;
    std::string backup;
    friend bool operator==(const PendingWriteFound&, const PendingWriteFound&) = default;
  };
  struct ReadFailed {
    std::string error;
    friend bool operator==(const ReadFailed&, const ReadFailed&) = default;
  };
  struct DeviceLocked {
    friend bool operator==(const DeviceLocked&, const DeviceLocked&) = default;
  };
  struct NoInstalledApps {
    friend bool operator==(const NoInstalledApps&, const NoInstalledApps&) = default;
  };
  struct InstalledListIncomplete {
    std::vector<std::string> missing;  // bundle ids on the Home Screen the list lacks
    friend bool operator==(const InstalledListIncomplete&, const InstalledListIncomplete&) = default;
  };
  struct StalePlan {
    std::string expected;  // the plan's fingerprint
    std::string actual;    // the read's
    friend bool operator==(const StalePlan&, const StalePlan&) = default;
  };
  struct OpFailed {
    OpError error;
    friend bool operator==(const OpFailed&, const OpFailed&) = default;
  };
  // The report's validation holds the errors.
  struct InvalidPlan {
    friend bool operator==(const InvalidPlan&, const InvalidPlan&) = default;
  };
  struct BackupNotForDevice {
    std::string backup_udid;
    friend bool operator==(const BackupNotForDevice&, const BackupNotForDevice&) = default;
  };
  struct BackupUnreadable {
    std::string error;
    friend bool operator==(const BackupUnreadable&, const BackupUnreadable&) = default;
  };
  struct Storage {
    std::string error;
    friend bool operator==(const Storage&, const Storage&) = default;
  };
  struct OutOfTime {
    std::uint64_t elapsed_ms = 0;
    friend bool operator==(const OutOfTime&, const OutOfTime&) = default;
  };

  // In the order of the reasons.
  using Data = std::variant<Busy, PendingWriteFound, ReadFailed, DeviceLocked, NoInstalledApps,
                            InstalledListIncomplete, StalePlan, OpFailed, InvalidPlan, BackupNotForDevice,
                            BackupUnreadable, Storage, OutOfTime>;
  Data data;

  // "busy", "pending_write", "read_failed", ...
  std::string_view reason() const;
  // The report's advice for this refusal.
  std::string advice() const;
  // {"reason": ..., then the reason's members in order}.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The report of a write run (apply or restore).
struct ApplyReport {
  std::string udid;
  std::string kind;  // "apply" or "restore"
  Outcome outcome = Outcome::refused;
  std::optional<Refusal> refusal;  // only for refused
  std::vector<Step> steps;
  std::optional<std::string> backup;     // the path of the backup saved before the write
  std::optional<std::string> backup_id;  // its id, for undo
  std::vector<std::string> changes;      // the planned write's change sentences
  std::optional<Validation> validation;  // once the rule check ran
  std::vector<std::string> landed_differences;
  std::vector<std::string> notes;
  std::string advice;
  std::uint64_t total_ms = 0;
  friend bool operator==(const ApplyReport&, const ApplyReport&) = default;
};

// {"name", "ok", "ms", "detail"}.
nlohmann::ordered_json to_json(const Step& step);
// The members in declaration order; refusal, backup, backup_id and
// validation are left out when absent, the lists are always written.
nlohmann::ordered_json to_json(const ApplyReport& report);

}  // namespace core
