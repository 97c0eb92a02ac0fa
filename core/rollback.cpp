// Putting the layout from before a write back after the write landed
// wrongly, and checking that it is back.

#include <fmt/format.h>

#include <utility>

#include "base/result.h"
#include "core/backups.h"
#include "core/clock_within.h"
#include "core/engine_internal.h"
#include "core/fingerprint.h"
#include "core/payload.h"
#include "core/pending_write.h"
#include "core/reconcile.h"

namespace core::engine_detail {
namespace {

namespace asio = boost::asio;

struct Reconnected {
  Connection connection;
  std::vector<InstalledApp> installed_apps;
};

// A new session and a fresh installed-app list, without a time limit of its
// own (roll_back races it against the read limit).
asio::awaitable<EngineResult<Reconnected>> reconnect(const Engine& engine, ListedDevice device) {
  CO_TRY(auto connected, co_await connect_and_identify(engine, std::move(device)));
  auto apps = co_await connected.session->installed_apps();
  if (!apps) co_return std::unexpected(EngineError::device(std::move(apps).error()));
  co_return Reconnected{std::move(connected), std::move(*apps)};
}

}  // namespace

asio::awaitable<Outcome> roll_back(const Engine& engine, StepLog& trace, ListedDevice device, const PhoneRead& read,
                                   const BackupFacts& sidecar, PendingWrite marker, const Layout& landed) {
  const std::string& udid = device.udid;
  const std::filesystem::path& data = engine.data_folder();

  // save_landed: what landed, kept for diagnosis; never a backup to restore.
  Instant began = trace.now();
  BackupFacts landed_facts = sidecar;
  landed_facts.created_at = now_date();
  landed_facts.reason = "after-mismatch";
  landed_facts.fingerprint = layout_fingerprint(landed);
  auto kept = write_backup_files(data, BackupShelf::diagnostics, encode_icon_state(landed), landed_facts,
                                 BackupContents::landed_wrongly);
  trace.record("save_landed", began, kept.has_value(),
               kept ? fmt::format("kept for diagnosis as {} (not a backup)", backup_id_of(*kept)) : kept.error().text());

  // rollback_memory: the widgets and web clips the phone shows now.
  began = trace.now();
  auto memory = co_await update_memory(engine, &trace, udid, landed, MemoryWaitEnd::write_busy);
  if (!memory) {
    trace.record("rollback_memory", began, false, memory.error().text());
    co_return Outcome::rollback_failed;
  }
  trace.record("rollback_memory", began, true,
               fmt::format("{} web clips and {} web apps remembered", memory->web_clips.size(), memory->web_apps.size()));

  // rollback_connect: a new session under the read limit, and the old
  // layout fitted to the phone's items.
  began = trace.now();
  EngineResult<Reconnected> fresh = co_await within(engine.clock(), engine.settings().read_limit,
                                                    reconnect(engine, device), std::unexpected(EngineError::read_timeout()));
  if (!fresh) {
    trace.record("rollback_connect", began, false, fresh.error().text());
    co_return Outcome::rollback_failed;
  }
  Reconciled target =
      reconcile_with_backup(read.layout, landed, read.grid, fresh->installed_apps, "the layout from before the write");
  const std::vector<std::string> unlisted = unlisted_items(target.layout, fresh->installed_apps);
  if (fresh->installed_apps.empty() || !unlisted.empty()) {
    // A cut-short list would send App Library apps onto the pages.
    trace.record("rollback_connect", began, false,
                 fmt::format("the installed-app list looks cut short ({} apps listed, {} placed apps missing), so the "
                             "old layout was not sent",
                             fresh->installed_apps.size(), unlisted.size()));
    co_return Outcome::rollback_failed;
  }
  trace.record("rollback_connect", began, true, fmt::format("{} apps installed", fresh->installed_apps.size()));

  // rollback_target: the names shown, and the notes of the fitting.
  began = trace.now();
  std::string detail;
  for (const std::string& note : target.notes) detail += (detail.empty() ? "" : " ") + note;
  auto& notes = trace.report().notes;
  notes.insert(notes.end(), target.notes.begin(), target.notes.end());
  apply_display_names(target.layout, fresh->installed_apps);
  trace.record("rollback_target", began, true, detail.empty() ? "the layout from before the write" : detail);

  // mark_rollback: the marker now describes the rollback.
  began = trace.now();
  marker.kind = "rollback";
  marker.started_at = now_date();
  marker.before = fingerprint_ignoring_widget_ids(landed);
  marker.target = fingerprint_ignoring_widget_ids(target.layout);
  if (auto written = write_pending_write(data, marker); !written) {
    trace.record("mark_rollback", began, false, fmt::format("{}; the old layout was not sent", written.error().text()));
    co_return Outcome::rollback_failed;
  }
  trace.record("mark_rollback", began, true);

  // rollback_payload, rollback_send, rollback_readback_N, then clear_pending.
  ReadBackResult checked =
      co_await send_layout_and_check(engine, trace, "rollback", device, std::move(fresh->connection.session),
                                     fresh->installed_apps, *memory, target.layout, landed);
  if (!std::holds_alternative<ReadBackResult::Landed>(checked.result)) co_return Outcome::rollback_failed;
  clear_pending(engine, trace, udid);
  co_return Outcome::rolled_back;
}

}  // namespace core::engine_detail
