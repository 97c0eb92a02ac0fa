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
#include "app/device_request.h"
#include "app/devices.h"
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

// --- Reading and planning (reading.cpp, planning.cpp).

// A fresh read, remembered for the phone (at most 8, one per fingerprint).
AppTask<SharedRead> read_device(AppContext context, core::ListedDevice device);
// The phone's remembered reads, oldest first.
std::vector<SharedRead> recent_reads(const AppContext& context, const std::string& udid);
// The oldest remembered read with this fingerprint.
SharedRead find_recent_read(std::span<const SharedRead> reads, std::string_view fingerprint);
AppTask<ReadView> read_layout_view(AppContext context, DeviceRequest requested);
// A fresh read whose fingerprint is this one, else "stale_plan".
AppTask<SharedRead> check_plan_is_current(AppContext context, core::ListedDevice device, std::string fingerprint);
// A remembered read with this fingerprint, else check_plan_is_current.
AppTask<SharedRead> read_for_fingerprint(AppContext context, core::ListedDevice device, std::string fingerprint);
AppTask<PreviewView> plan_ops(AppContext context, DeviceRequest requested, std::string fingerprint,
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
AppTask<std::vector<BackupEntry>> backup_entries(AppContext context, DeviceRequest requested);
// The phone's backups, newest first, and one warning for each kind of file
// left out: backups whose sidecar names another phone, files that cannot be
// read.
struct BackupList {
  std::vector<BackupEntry> entries;
  std::vector<std::string> warnings;
};
AppTask<BackupList> backup_list(AppContext context, DeviceRequest requested);
// The newest backup to undo with. A restore's own copy of the layout it
// replaced is skipped while that restore is unsettled: it shows what the
// phone showed when the restore began, not a layout to go back to.
AppTask<BackupEntry> latest_backup(AppContext context, DeviceRequest requested);
// The report a write would give when an unsettled earlier write blocks it,
// or none. The front-ends use it where they would end without writing
// (nothing to change), so the unsettled write is named first.
std::optional<core::ApplyReport> unsettled_write_report(const AppContext& context, const std::string& udid,
                                                        std::string kind);
AppTask<BackupView> backup_view(AppContext context, DeviceRequest requested, std::string backup_id);
AppTask<WriteJob> restore_backup(AppContext context, DeviceRequest requested, std::string backup_id,
                                 std::optional<std::string> expected_fingerprint);
AppTask<PendingResolution> resolve_pending_write(AppContext context, DeviceRequest requested);

}  // namespace app
