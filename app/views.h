#pragma once
// The records the handlers answer with, and the request bodies of the
// editor's API. The front-ends write the views as JSON: compact for the
// HTTP API, pretty with --json. Members are written in declaration order;
// an absent member is left out, never written as null.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "base/json_write.h"
#include "core/apply_report.h"
#include "core/backups.h"
#include "core/device_records.h"
#include "core/diff.h"
#include "core/engine.h"
#include "core/grid.h"
#include "core/model.h"
#include "core/ops.h"
#include "core/validate.h"
#include "device/error.h"
#include "device/lock_state.h"

namespace app {

// In this order; the enumerators are the JSON words.
enum class DeviceStatus { ready, untrusted, trust_pending, locked, error };
std::string_view to_string(DeviceStatus status);

struct DeviceEntry {
  std::string udid;
  core::Transport transport = core::Transport::usb;
  DeviceStatus status = DeviceStatus::ready;
  bool writing = false;  // written only when true
  std::optional<core::DeviceInfo> info;
  std::optional<device::DeviceError> error;
  bool changes_need_cable = false;  // written only when true
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

struct StateView {
  std::string version;
  bool demo = false;
  std::vector<DeviceEntry> devices;
  std::vector<std::string> warnings;  // left out when empty
};

struct LibraryApp {
  std::string id;
  std::string name;
  core::AppKind kind;
  bool placeholder = false;
  friend bool operator==(const LibraryApp&, const LibraryApp&) = default;
};

struct ReadView {
  core::DeviceInfo device;
  device::LockState lock_state = device::LockState::unknown;
  core::Grid grid;
  core::LayoutView layout;
  std::string fingerprint;
  std::vector<LibraryApp> library;
  std::vector<core::Issue> warnings;  // always written
  std::string read_at;
  bool demo = false;
};

struct DiffView {
  std::vector<core::ContainerChange> changes;
  std::vector<std::string> lines;
};

struct OpErrorView {
  std::size_t index = 0;
  std::string op;
  std::string message;
};

struct PreviewView {
  core::LayoutView layout;
  std::vector<LibraryApp> library;
  core::Validation validation;
  DiffView diff;
  std::optional<OpErrorView> op_error;
  bool unchanged = true;
};

struct BackupEntry {
  std::string id;
  std::string created_at;
  std::string reason;
  core::BackupContents contents = core::BackupContents::other;
  std::string summary;
};

struct BackupView {
  core::LayoutView layout;
  core::Grid grid;
  DiffView diff;
  std::string fingerprint;
  bool unchanged = false;
  std::vector<std::string> notes;  // left out when empty
};

// The settled write: state, marker (left out when none), advice.
using PendingResolution = core::Resolution;

// One line of a write stream.
struct ReportLine {
  enum class Type { step, report };
  Type type = Type::step;
  core::Step step;           // type step
  core::ApplyReport report;  // type report
};

struct OpsBody {
  std::string fingerprint;
  std::vector<core::Op> ops;
};

struct RestoreBody {
  std::string backup_id;
  std::optional<std::string> fingerprint;  // none: no plan check
};

// --- JSON forms (views_json.cpp). Every text is written as valid UTF-8: a
// byte sequence that is not (a backup path taken from the file system) has
// U+FFFD in its place, so a report still reaches the person whole.
nlohmann::ordered_json to_json(const DeviceEntry& entry);
nlohmann::ordered_json to_json(const StateView& view);
nlohmann::ordered_json to_json(const LibraryApp& app);
nlohmann::ordered_json to_json(const core::LayoutView& layout);
nlohmann::ordered_json to_json(const ReadView& view);
nlohmann::ordered_json to_json(const DiffView& view);
nlohmann::ordered_json to_json(const OpErrorView& view);
nlohmann::ordered_json to_json(const PreviewView& view);
nlohmann::ordered_json to_json(const BackupEntry& entry);
nlohmann::ordered_json to_json(const std::vector<BackupEntry>& entries);
nlohmann::ordered_json to_json(const BackupView& view);
nlohmann::ordered_json resolution_to_json(const PendingResolution& resolution);
nlohmann::ordered_json report_to_json(const core::ApplyReport& report);
nlohmann::ordered_json to_json(const ReportLine& line);

// Replaces every string (and key) that is not valid UTF-8 by its lossy form.
void make_text_valid(nlohmann::ordered_json& value);
// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The view written in one of the two forms.
std::string write_view(const DeviceEntry& view, base::JsonStyle style);
std::string write_view(const StateView& view, base::JsonStyle style);
std::string write_view(const LibraryApp& view, base::JsonStyle style);
std::string write_view(const core::LayoutView& view, base::JsonStyle style);
std::string write_view(const ReadView& view, base::JsonStyle style);
std::string write_view(const DiffView& view, base::JsonStyle style);
std::string write_view(const OpErrorView& view, base::JsonStyle style);
std::string write_view(const PreviewView& view, base::JsonStyle style);
std::string write_view(const BackupEntry& view, base::JsonStyle style);
std::string write_view(const std::vector<BackupEntry>& view, base::JsonStyle style);
std::string write_view(const BackupView& view, base::JsonStyle style);
std::string write_view(const ReportLine& view, base::JsonStyle style);

// The request bodies: one JSON value, an object of the members or an array
// of their values in order. Any problem is a bad request "The request body
// is not what this endpoint expects: {}." with the place in the body.
std::expected<OpsBody, AppError> decode_ops_body(std::string_view bytes);
std::expected<RestoreBody, AppError> decode_restore_body(std::string_view bytes);

}  // namespace app
