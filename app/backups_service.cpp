#include <fmt/format.h>

#include <algorithm>

#include "app/app.h"
#include "base/result.h"
#include "core/fingerprint.h"
#include "core/payload.h"
#include "core/reconcile.h"

namespace app {

namespace {

std::string layout_summary(const core::Layout& layout) {
  const auto pages = std::count_if(layout.pages.begin(), layout.pages.end(),
                                   [](const core::ItemList& page) { return !page.empty(); });
  std::size_t apps = 0;
  for (const core::PlacedItem& placed : core::items_with_places(layout))
    if (placed.item->kind == core::ItemKind::app) ++apps;
  return fmt::format("{} pages, {} in the Dock, {} apps on the Home Screen", pages, layout.dock.size(), apps);
}

AppError no_backups_yet() {
  return app_error_backup_not_found("There are no backups for this device yet. One is made before every change.");
}

}  // namespace

AppResult<std::vector<core::StoredBackup>> load_device_backups(const AppContext& context, const std::string& udid) {
  auto backups = core::load_backups(context.data_folder(), udid);
  if (!backups) return std::unexpected(app_error_from_store_error(backups.error()));
  return std::move(*backups);
}

AppResult<core::StoredBackup> backup_lookup(const AppContext& context, const std::string& udid,
                                            const std::string& backup_id) {
  // Only an id from the store's own list opens a backup: nothing of the
  // request becomes a path.
  std::vector<core::StoredBackup> backups = TRY(load_device_backups(context, udid));
  for (core::StoredBackup& backup : backups)
    if (backup.id() == backup_id) return std::move(backup);
  return std::unexpected(app_error_backup_not_found(
      fmt::format("There is no backup called {} for this device. List them with `plinkora backups`.", backup_id)));
}

BackupEntry backup_entry(const core::StoredBackup& backup) {
  auto layout = core::parse_icon_state(backup.property_list);
  return BackupEntry{
      .id = backup.id(),
      .created_at = backup.sidecar.created_at,
      .reason = backup.sidecar.reason,
      .contents = backup.sidecar.contents,
      .summary = layout ? layout_summary(*layout) : "cannot be read",
  };
}

AppTask<std::vector<BackupEntry>> backup_entries(AppContext context, DeviceRequest requested) {
  CO_TRY(auto device, co_await select_device(context, std::move(requested)));
  CO_TRY(auto backups, load_device_backups(context, device.udid));
  std::vector<BackupEntry> out;
  out.reserve(backups.size());
  for (const core::StoredBackup& backup : backups) out.push_back(backup_entry(backup));
  co_return out;
}

AppTask<BackupEntry> latest_backup(AppContext context, DeviceRequest requested) {
  CO_TRY(auto device, co_await select_device(context, std::move(requested)));
  auto newest = core::newest_readable_backup(context.data_folder(), device.udid);
  if (!newest) co_return std::unexpected(app_error_from_store_error(newest.error()));
  if (!*newest) co_return std::unexpected(no_backups_yet());
  co_return backup_entry(**newest);
}

AppTask<BackupView> backup_view(AppContext context, DeviceRequest requested, std::string backup_id) {
  CO_TRY(auto device, co_await select_device(context, std::move(requested)));
  CO_TRY(auto backup, backup_lookup(context, device.udid, backup_id));
  auto saved = core::parse_icon_state(backup.property_list);
  if (!saved)
    co_return std::unexpected(app_error_unreadable_backup(saved.error().message()));
  CO_TRY(auto read, co_await read_device(context, device));
  const core::PhoneRead& now = *read;
  core::Reconciled fitted =
      core::reconcile_with_backup(*saved, now.layout, now.grid, now.installed_apps, "the backup");
  co_return BackupView{
      .layout = core::build_layout_view(*saved, now.installed_apps),
      .grid = now.grid,
      .diff = diff_view(now.layout, fitted.layout),
      .fingerprint = now.fingerprint,
      .unchanged = core::layouts_equal(fitted.layout, now.layout),
      .notes = std::move(fitted.notes),
  };
}

AppTask<WriteJob> restore_backup(AppContext context, DeviceRequest requested, std::string backup_id,
                                 std::optional<std::string> expected_fingerprint) {
  CO_TRY(auto device, co_await select_device_for_write(context, std::move(requested)));
  CO_TRY(auto backup, backup_lookup(context, device.udid, backup_id));
  core::WriteRequest request = core::RestoreRequest{backup.id(), std::move(expected_fingerprint)};
  co_return hold_device_for_write(context, std::move(device), std::move(request));
}

AppTask<PendingResolution> resolve_pending_write(AppContext context, DeviceRequest requested) {
  CO_TRY(auto device, co_await select_device(context, std::move(requested)));
  // Held to the end, so no write of this process starts meanwhile; the
  // engine holds the phone's lock file against other processes.
  CO_TRY(auto guard, acquire_write_lock(context, device.udid));
  core::Engine engine = context.engine();
  auto resolution = co_await engine.resolve(device);
  if (!resolution) co_return std::unexpected(app_error_from_engine_error(resolution.error()));
  co_return std::move(*resolution);
}

}  // namespace app
