#pragma once
// The application services: the request handlers that the command line, the
// editor server and the MCP server share. Each borrows the context and
// answers with a view (app/views.h) or an AppError.

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/app_error.h"
#include "app/views.h"
#include "app/writing.h"
#include "core/apply_report.h"
#include "core/backups.h"
#include "core/clock.h"
#include "core/device_access.h"
#include "core/engine.h"
#include "core/model.h"
#include "core/ops.h"

namespace app {

template <class T>
using AppResult = std::expected<T, AppError>;
template <class T>
using AppTask = boost::asio::awaitable<AppResult<T>>;

// --- Phones (devices.cpp).

struct DiscoveredDevices {
  std::vector<core::ListedDevice> devices;  // usb first, each udid once
  std::vector<std::string> warnings;
};
AppTask<DiscoveredDevices> discover_devices(AppContext context);
AppTask<std::vector<core::ListedDevice>> connected_devices(AppContext context);
// The named phone, or the only one connected.
AppTask<core::ListedDevice> select_device(AppContext context, std::optional<std::string> requested);
// select_device, then check_wifi_changes.
AppTask<core::ListedDevice> select_device_for_write(AppContext context, std::optional<std::string> requested);
// Whether the person turned on changes over Wi-Fi for the phone. Off for
// every phone until the Wi-Fi change settings exist.
bool wifi_changes_on(const AppContext& context, std::string_view udid);
// A phone reachable only over Wi-Fi needs changes over Wi-Fi on.
AppResult<void> check_wifi_changes(const AppContext& context, const core::ListedDevice& device);
AppTask<StateView> device_list_view(AppContext context);
// This process writes the phone, or another process's marker is younger
// than the longest write time.
bool write_in_progress(const AppContext& context, const std::string& udid);
// 2 × read limit + 2 × send limit + 2 × read-back deadline + 12 s.
core::Duration longest_write_time(const AppContext& context);

// --- Reading and planning (reading.cpp, planning.cpp).

// A fresh read, remembered for the phone (at most 8, one per fingerprint).
AppTask<SharedRead> read_device(AppContext context, std::string udid);
// The phone's remembered reads, oldest first.
std::vector<SharedRead> recent_reads(const AppContext& context, const std::string& udid);
// The oldest remembered read with this fingerprint.
SharedRead find_recent_read(std::span<const SharedRead> reads, std::string_view fingerprint);
AppTask<ReadView> read_layout_view(AppContext context, std::optional<std::string> requested);
// A fresh read whose fingerprint is this one, else "stale_plan".
AppTask<SharedRead> check_plan_is_current(AppContext context, core::ListedDevice device, std::string fingerprint);
// A remembered read with this fingerprint, else check_plan_is_current.
AppTask<SharedRead> read_for_fingerprint(AppContext context, core::ListedDevice device, std::string fingerprint);
AppTask<PreviewView> plan_ops(AppContext context, std::optional<std::string> requested, std::string fingerprint,
                              std::vector<core::Op> ops);
PreviewView build_preview(const core::PhoneRead& read, std::span<const core::Op> ops);
DiffView diff_view(const core::Layout& before, const core::Layout& after);
// The installed apps that are neither hidden nor on the Home Screen, by name.
std::vector<LibraryApp> library_apps(const std::vector<core::InstalledApp>& apps, const core::Layout& layout);

// --- Backups and unfinished writes (backups_service.cpp).

AppResult<std::vector<core::StoredBackup>> load_device_backups(const AppContext& context, const std::string& udid);
// By id, from the store's own list of the phone's backups.
AppResult<core::StoredBackup> backup_lookup(const AppContext& context, const std::string& udid,
                                            const std::string& backup_id);
BackupEntry backup_entry(const core::StoredBackup& backup);
AppTask<std::vector<BackupEntry>> backup_entries(AppContext context, std::optional<std::string> requested);
AppTask<BackupEntry> latest_backup(AppContext context, std::optional<std::string> requested);
AppTask<BackupView> backup_view(AppContext context, std::optional<std::string> requested, std::string backup_id);
AppTask<WriteJob> restore_backup(AppContext context, std::optional<std::string> requested, std::string backup_id,
                                 std::optional<std::string> expected_fingerprint);
AppTask<PendingResolution> resolve_pending_write(AppContext context, std::optional<std::string> requested);

// Runs one write to a phone to its end. On the demo phone the run's scenario
// is scripted first, under the phone's lock, so every write of a run behaves
// alike. The connection failures that the `unknown` scenario scripts belong
// to that one write: they are lifted when it has ended, so that the resolve
// its report advises works at once.
boost::asio::awaitable<core::ApplyReport> run_write(AppContext context, std::string udid,
                                                    core::WriteRequest request, core::StepObserver observer = {});

}  // namespace app
