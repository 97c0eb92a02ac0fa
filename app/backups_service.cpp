/*
 * Lists a phone's stored backups, compares one with the phone's present layout, prepares restores
 * and settles writes that were left unfinished. The coroutines first resolve the request to a
 * device, whose udid then selects the folder and records in the store. Looking at backups takes no
 * write lock here, whereas a restore is handed on as a job that holds the device, and settling a
 * pending write holds the lock itself. Failures of the store and the engine are converted to
 * AppError before they leave.
 */
#include <fmt/format.h>

#include <algorithm>

#include "app/app.h"
#include "base/result.h"
#include "core/fingerprint.h"
#include "core/payload.h"
#include "core/pending_write.h"
#include "core/reconcile.h"

namespace app {

namespace {

// Empty pages are left out of the count, so pages holding 20, 0 and 5 items are reported as 2. The
// Dock figure counts its entries of whatever kind, while the last figure counts only items of kind
// app.
std::string layout_summary(const core::Layout& layout) {
  const auto pages = std::count_if(layout.pages.begin(), layout.pages.end(),
                                   [](const core::ItemList& page) { return !page.empty(); });
  std::size_t apps = 0;
  for (const core::PlacedItem& placed : core::items_with_places(layout))
    if (placed.item->kind == core::ItemKind::app) ++apps;
  return fmt::format("{} pages, {} in the Dock, {} apps on the Home Screen", pages, layout.dock.size(), apps);
}

// Carries the same code as an unknown backup id in backup_lookup, so a script sees one code for
// both and only the sentence differs.
AppError no_backups_yet() {
  return app_error_backup_not_found("There are no backups for this device yet. One is made before every change.");
}

}  // namespace

// An empty list passes through as a success; whether that is an error is for the caller to decide,
// as latest_backup does.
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

// A property list that does not parse only changes the summary, so a damaged backup still shows up
// with its id and date and does not make the whole listing fail. The layout is parsed anew for
// each entry.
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

// Backups the store counted but did not hand over become warnings, not errors, so the usable ones
// are still returned. With two from another device the text reads "2 backups in this phone's
// folder belong to another device, so they are not listed and cannot be restored here."
AppTask<BackupList> backup_list(AppContext context, DeviceRequest requested) {
  CO_TRY(auto device, co_await select_device(context, std::move(requested)));
  auto listing = core::list_backups(context.data_folder(), device.udid);
  if (!listing) co_return std::unexpected(app_error_from_store_error(listing.error()));
  BackupList out;
  out.entries.reserve(listing->backups.size());
  for (const core::StoredBackup& backup : listing->backups) out.entries.push_back(backup_entry(backup));
  const auto files = [](std::size_t n) { return n == 1 ? std::string("1 backup") : fmt::format("{} backups", n); };
  if (listing->other_device > 0)
    out.warnings.push_back(fmt::format(
        "{} in this phone's folder {} another device, so {} not listed and cannot be restored here.",
        files(listing->other_device), listing->other_device == 1 ? "belongs to" : "belong to",
        listing->other_device == 1 ? "it is" : "they are"));
  if (listing->unreadable > 0)
    out.warnings.push_back(fmt::format("{} in this phone's folder cannot be read, so {} not listed.",
                                       files(listing->unreadable), listing->unreadable == 1 ? "it is" : "they are"));
  co_return out;
}

// Drops the warnings of backup_list; a caller that must tell the person about skipped files needs
// that method instead.
AppTask<std::vector<BackupEntry>> backup_entries(AppContext context, DeviceRequest requested) {
  CO_TRY(BackupList list, co_await backup_list(context, std::move(requested)));
  co_return std::move(list.entries);
}

// Returns the first backup that is not skipped, so the answer depends on the order in which the
// store hands over its list. When all are skipped, the error is the same as for an empty folder.
AppTask<BackupEntry> latest_backup(AppContext context, DeviceRequest requested) {
  CO_TRY(auto device, co_await select_device(context, std::move(requested)));
  CO_TRY(auto backups, load_device_backups(context, device.udid));
  // An unreadable marker names no backup; nothing is skipped for it.
  auto marker = core::read_pending_write(context.data_folder(), device.udid);
  // Tests for a failed read first, then for the absence of a marker. The pointer refers into
  // marker, which therefore has to outlive the loop.
  const core::PendingWrite* pending = marker && *marker ? &**marker : nullptr;
  for (const core::StoredBackup& backup : backups) {
    // Skipped only here: backup_list still shows such a backup, and backup_lookup still finds it
    // by id.
    if (backup.sidecar.contents == core::BackupContents::landed_wrongly) continue;
    // Leaves out the copy saved ahead of a restore that is still pending. Both the reason and the
    // path must match, so older before-restore backups remain eligible, as does a pending write's
    // backup made for another reason.
    if (pending && backup.sidecar.reason == "before-restore" && backup.path.string() == pending->backup) continue;
    co_return backup_entry(backup);
  }
  co_return std::unexpected(no_backups_yet());
}

// Builds the refusal without running the engine; an empty result means there is nothing to report.
// The kind passed in describes the write now being asked for and goes in the report, while the
// marker's own kind goes in the refusal.
std::optional<core::ApplyReport> unsettled_write_report(const AppContext& context, const std::string& udid,
                                                        std::string kind) {
  // As the engine's pending_check judges it: an ignored write does not
  // block, a damaged record does.
  auto marker = core::read_pending_write(context.data_folder(), udid);
  std::optional<core::Refusal::PendingWriteFound> found;
  // Only a format error counts as a damaged record. Its start time and kind cannot be known, so
  // fixed words stand in for them, and the newest readable backup's path is given, or an empty
  // string when none can be had.
  if (!marker && marker.error().kind == core::StoreError::Kind::format) {
    auto newest = core::newest_readable_backup(context.data_folder(), udid);
    found = core::Refusal::PendingWriteFound{"unreadable", "unknown",
                                             newest && *newest ? (*newest)->path.string() : std::string()};
  } else if (marker && *marker && (*marker)->kind != "ignored") {
    found = core::Refusal::PendingWriteFound{(*marker)->started_at, (*marker)->kind, (*marker)->backup};
  }
  if (!found) return std::nullopt;
  core::ApplyReport report;
  report.udid = udid;
  report.kind = std::move(kind);
  report.outcome = core::Outcome::refused;
  // The refusal has to be stored before the next statement, which asks it for the advice.
  report.refusal = core::Refusal{std::move(*found)};
  report.advice = report.refusal->advice();
  return report;
}

// The layout shown is the backup as saved, but the diff and the unchanged flag use it after
// reconciling with the phone's grid and installed apps. A backup can therefore look different from
// the phone and still count as unchanged. It is parsed before the phone is read, so an unreadable
// one fails early.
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

// Nothing is restored in this body: it prepares the request and returns a job. The lookup comes
// before the device is held, so an unknown id ends here without a job. The expected fingerprint is
// passed on unexamined.
AppTask<WriteJob> restore_backup(AppContext context, DeviceRequest requested, std::string backup_id,
                                 std::optional<std::string> expected_fingerprint) {
  CO_TRY(auto device, co_await select_device_for_write(context, std::move(requested)));
  CO_TRY(auto backup, backup_lookup(context, device.udid, backup_id));
  core::WriteRequest request = core::RestoreRequest{backup.id(), std::move(expected_fingerprint)};
  co_return hold_device_for_write(context, std::move(device), std::move(request));
}

// The device must be chosen first because the lock is taken by its udid. Unlike restore_backup,
// which returns a job, this waits for the engine and returns the outcome itself.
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
