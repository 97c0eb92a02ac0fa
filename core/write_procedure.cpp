// The one procedure of every write, apply or restore: lock, the check for
// an unsettled write, read, the checks, backup, marker, send and read-back,
// and the outcome; a wrong landing hands over to the rollback.

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "core/backups.h"
#include "core/diff.h"
#include "core/engine_internal.h"
#include "core/fingerprint.h"
#include "core/pending_write.h"
#include "core/reconcile.h"
#include "core/store.h"
#include "core/validate.h"

namespace core {
namespace engine_detail {
namespace {

namespace asio = boost::asio;

// The read's failure when its session lost the way to the phone.
constexpr std::string_view lost_before_send = "the connection to the phone was lost during the read";

// Time a write may spend before it sends, beyond the read limit: the
// backup and the marker, which touch only this Mac's disk.
constexpr Duration time_before_send_margin = std::chrono::seconds(2);

ApplyReport refuse(StepLog& trace, Refusal refusal) {
  std::string advice = refusal.advice();
  trace.report().refusal = std::move(refusal);
  return trace.finish(Outcome::refused, std::move(advice));
}

Refusal::PendingWriteFound found(const PendingWrite& marker) {
  return {marker.started_at, marker.kind, marker.backup};
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

// The marker could not be created. When the failure came after the marker
// reached the disk (the folder flush after the link), it is this run's own
// marker: taken back, since nothing was sent. Gives the extra advice when it
// could not be taken back.
std::optional<std::string> take_back_marker(const Engine& engine, const PendingWrite& mine) {
  auto on_disk = read_pending_write(engine.data_folder(), mine.udid);
  if (!on_disk || !*on_disk || **on_disk != mine) return std::nullopt;
  if (remove_pending_write(engine.data_folder(), mine.udid)) return std::nullopt;
  return std::string(
      "Its record of this write could not be removed again, so later writes to this phone are refused until the "
      "pending write is resolved.");
}

}  // namespace

void clear_pending(const Engine& engine, StepLog& trace, const std::string& udid) {
  const Instant began = trace.now();
  auto removed = remove_pending_write(engine.data_folder(), udid);
  trace.record("clear_pending", began, removed.has_value(), removed ? std::string() : removed.error().text());
}

asio::awaitable<ApplyReport> run_write_procedure(const Engine& engine, ListedDevice device, WriteRequest request) {
  const std::string& udid = device.udid;
  const bool restoring = std::holds_alternative<RestoreRequest>(request);
  const std::string run = restoring ? "restore" : "apply";
  const std::filesystem::path& data = engine.data_folder();
  StepLog trace = engine.start_trace(udid, run);

  // lock: the phone's lock, held until the run ends.
  Instant began = trace.now();
  auto lock = lock_device(data, udid);
  if (!lock) {
    trace.record("lock", began, false, lock.error().text());
    if (lock.error().kind == StoreError::Kind::busy) co_return refuse(trace, Refusal{Refusal::Busy{}});
    co_return refuse(trace, Refusal{Refusal::Storage{lock.error().text()}});
  }
  trace.record("lock", began, true);

  // pending_check: an unsettled earlier write refuses this one.
  began = trace.now();
  std::optional<PendingWrite> ignored;
  auto marker = read_pending_write(data, udid);
  if (!marker && marker.error().kind == StoreError::Kind::format) {
    trace.record("pending_check", began, false,
                 fmt::format("a record of an unfinished write exists but cannot be read ({})", marker.error().text()));
    auto newest = newest_readable_backup(data, udid);
    const std::string backup = newest && *newest ? (*newest)->path.string() : std::string();
    co_return refuse(trace, Refusal{Refusal::PendingWriteFound{"unreadable", "unknown", backup}});
  }
  if (!marker) {
    trace.record("pending_check", began, false, marker.error().text());
    co_return refuse(trace, Refusal{Refusal::Storage{marker.error().text()}});
  }
  if (!*marker) {
    trace.record("pending_check", began, true, "no unfinished write");
  } else if ((*marker)->kind == "ignored") {
    trace.record("pending_check", began, true,
                 fmt::format("the phone ignored a write from {}; checking it did not take effect later",
                             (*marker)->started_at));
    ignored = **marker;
  } else {
    trace.record("pending_check", began, false, fmt::format("unfinished {} from {}", (*marker)->kind, (*marker)->started_at));
    co_return refuse(trace, Refusal{found(**marker)});
  }

  // read: its session stays open for the send.
  auto opened = co_await read_phone(engine, trace, device, MemoryWaitEnd::write_busy);
  if (!opened) co_return refuse(trace, Refusal{Refusal::ReadFailed{opened.error().text()}});
  const PhoneRead& read = opened->read;

  // pending_resolved: an ignored write that may have landed late.
  if (ignored) {
    began = trace.now();
    if (fingerprint_ignoring_widget_ids(read.layout) != ignored->before) {
      trace.record("pending_resolved", began, false,
                   "the phone changed since the write it ignored; that write may have taken effect late");
      co_return refuse(trace, Refusal{found(*ignored)});
    }
    auto removed = remove_pending_write(data, udid);
    if (!removed) {
      trace.record("pending_resolved", began, false, removed.error().text());
      co_return refuse(trace, Refusal{Refusal::Storage{removed.error().text()}});
    }
    trace.record("pending_resolved", began, true,
                 "the phone still shows the layout from before the ignored write, so it did not take effect");
  }

  // A locked phone ignores writes (no step: a refusal, or a note when unknown).
  if (read.lock_state == device::LockState::locked) co_return refuse(trace, Refusal{Refusal::DeviceLocked{}});
  if (read.lock_state == device::LockState::unknown)
    trace.report().notes.push_back(
        "The phone did not say whether it is locked. If it is, the write will be ignored; keep it unlocked on the "
        "Home Screen.");

  // installed_check: without a whole list, App Library apps would be
  // written onto the pages.
  if (read.installed_apps.empty()) co_return refuse(trace, Refusal{Refusal::NoInstalledApps{}});
  began = trace.now();
  std::vector<std::string> missing = unlisted_items(read.layout, read.installed_apps);
  if (!missing.empty()) {
    trace.record("installed_check", began, false,
                 fmt::format("{} apps on the Home Screen are not in the installed-app list", missing.size()));
    co_return refuse(trace, Refusal{Refusal::InstalledListIncomplete{std::move(missing)}});
  }
  trace.record("installed_check", began, true,
               fmt::format("every app on the Home Screen is in the list of {} installed apps", read.installed_apps.size()));

  // baseline_check: the phone still matches the read the plan was made against.
  const std::optional<std::string> expected = restoring ? std::get<RestoreRequest>(request).expected_fingerprint
                                                        : std::optional(std::get<ApplyRequest>(request).fingerprint);
  if (expected) {
    began = trace.now();
    if (*expected != read.fingerprint) {
      trace.record("baseline_check", began, false, "the phone changed since the changes were shown");
      co_return refuse(trace, Refusal{Refusal::StalePlan{*expected, read.fingerprint}});
    }
    trace.record("baseline_check", began, true, "the phone matches the read the changes were made against");
  }

  // The target: load_backup or apply_ops, then refresh_items.
  TargetResult built = build_target(engine, trace, udid, read, request);
  if (!built) co_return refuse(trace, std::move(built).error());
  Layout target = std::move(built->layout);
  apply_display_names(target, read.installed_apps);

  // validate: the rules, then the shown changes.
  began = trace.now();
  Validation validation =
      validate_plan(read.layout, target, ValidationContext{read.grid, read.installed_apps, read.info.product_version});
  for (Issue& issue : built->extra_errors) validation.errors.push_back(std::move(issue));
  trace.record("validate", began, validation.passed(),
               fmt::format("{} errors, {} warnings", validation.errors.size(), validation.warnings.size()));
  trace.report().changes = describe_diff(diff_layouts(read.layout, target));
  trace.report().validation = validation;
  if (!validation.passed()) co_return refuse(trace, Refusal{Refusal::InvalidPlan{}});
  if (layouts_equal(target, read.layout)) co_return trace.finish(Outcome::no_changes, no_changes_advice());

  // A read that lost its connection (a Wi-Fi tunnel reset in its middle) may
  // still have ended with guessed grid sizes; nothing can be sent on it.
  if (opened->session->closed()) co_return refuse(trace, Refusal{Refusal::ReadFailed{std::string(lost_before_send)}});

  // backup: the layout from just before the write.
  began = trace.now();
  const BackupFacts facts{.device = read.info,
                          .installed_apps = read.installed_apps,
                          .created_at = now_date(),
                          .reason = "before-" + run,
                          .fingerprint = read.fingerprint};
  auto saved = save_backup(data, read.icon_state, facts);
  if (!saved) {
    trace.record("backup", began, false, saved.error().text());
    co_return refuse(trace, Refusal{Refusal::Storage{saved.error().text()}});
  }
  const std::string backup_id = backup_id_of(*saved);
  trace.record("backup", began, true, backup_id);
  trace.report().backup = saved->string();
  trace.report().backup_id = backup_id;

  // time_check: enough time left to write and check.
  began = trace.now();
  const std::uint64_t spent = whole_ms(trace.started(), began);
  if (elapsed(trace.started(), began) > engine.settings().read_limit + time_before_send_margin) {
    trace.record("time_check", began, false,
                 fmt::format("{} ms spent before writing; the write and its checks might not finish in time", spent));
    co_return refuse(trace, Refusal{Refusal::OutOfTime{spent}});
  }

  // mark_pending: the marker, just before anything is sent.
  began = trace.now();
  PendingWrite pending{.udid = udid,
                       .started_at = now_date(),
                       .kind = run,
                       .backup = saved->string(),
                       .before = fingerprint_ignoring_widget_ids(read.layout),
                       .target = fingerprint_ignoring_widget_ids(target)};
  if (auto created = create_pending_write(data, pending); !created) {
    trace.record("mark_pending", began, false, created.error().text());
    std::optional<std::string> left_behind;
    if (created.error().kind != StoreError::Kind::pending_exists) left_behind = take_back_marker(engine, pending);
    ApplyReport report = refuse(trace, Refusal{Refusal::Storage{created.error().text()}});
    if (left_behind) report.advice += " " + *left_behind;
    co_return report;
  }
  trace.record("mark_pending", began, true);

  // write_payload, write_send, write_readback_N; then clear_pending when it
  // landed, or mark_ignored when the phone still shows the previous layout.
  ReadBackResult checked = co_await send_layout_and_check(engine, trace, "write", device, std::move(opened->session),
                                                          read.installed_apps, read.memory, target, read.layout);
  if (std::holds_alternative<ReadBackResult::Landed>(checked.result)) {
    clear_pending(engine, trace, udid);
    co_return trace.finish(Outcome::verified, verified_advice(backup_id));
  }
  if (std::holds_alternative<ReadBackResult::StillPrevious>(checked.result)) {
    began = trace.now();
    PendingWrite marked = pending;
    marked.kind = "ignored";
    auto written = write_pending_write(data, marked);
    trace.record("mark_ignored", began, written.has_value(),
                 written ? "kept until a later read shows the write did not take effect late" : written.error().text());
    if (checked.reply_error) co_return trace.finish(Outcome::ignored_write, ignored_with_reply_error_advice(*checked.reply_error));
    if (checked.send_error && !checked.connection_lost)
      co_return trace.finish(Outcome::ignored_write, ignored_after_failed_send_advice(*checked.send_error));
    if (checked.connection_lost) co_return trace.finish(Outcome::ignored_write, ignored_after_lost_connection_advice());
    co_return trace.finish(Outcome::ignored_write, ignored_advice());
  }
  if (std::holds_alternative<ReadBackResult::NotSent>(checked.result)) {
    // Nothing reached the phone: the marker goes again, as for any refusal.
    std::optional<std::string> left_behind = take_back_marker(engine, pending);
    ApplyReport report = refuse(trace, Refusal{Refusal::ReadFailed{std::string(lost_before_send)}});
    if (left_behind) report.advice += " " + *left_behind;
    co_return report;
  }
  if (std::holds_alternative<ReadBackResult::Unread>(checked.result))
    co_return trace.finish(Outcome::unknown, checked.connection_lost || checked.send_error
                                                 ? unknown_after_lost_connection_advice(backup_id)
                                                 : unknown_unread_advice(backup_id));

  // Landed wrongly: roll back only when some planned change reached the phone.
  const Layout landed = std::get<ReadBackResult::Different>(std::move(checked.result)).layout;
  trace.report().landed_differences = describe_diff(diff_layouts(target, landed));
  if (!planned_change_reached(read.layout, target, landed)) {
    trace.report().notes.push_back(fmt::format("None of the planned changes are on the phone, but it changed in other ways: {}.",
                                               join(describe_diff(diff_layouts(read.layout, landed)), "; ")));
    co_return trace.finish(Outcome::unknown, unknown_changed_otherwise_advice(backup_id));
  }

  // The rollback: the layout from before the write goes back.
  const Outcome outcome = co_await roll_back(engine, trace, device, read, facts, pending, landed);
  co_return trace.finish(outcome,
                         outcome == Outcome::rolled_back ? rolled_back_advice(backup_id) : rollback_failed_advice(backup_id));
}

}  // namespace engine_detail

boost::asio::awaitable<ApplyReport> Engine::write(ListedDevice device, WriteRequest request) {
  co_return co_await engine_detail::run_write_procedure(*this, std::move(device), std::move(request));
}

boost::asio::awaitable<ApplyReport> Engine::apply(ListedDevice device, std::string plan_fingerprint,
                                                  PlannedChanges changes) {
  WriteRequest request = ApplyRequest{std::move(plan_fingerprint), std::move(changes)};
  co_return co_await engine_detail::run_write_procedure(*this, std::move(device), std::move(request));
}

boost::asio::awaitable<ApplyReport> Engine::restore(ListedDevice device, std::string backup_id,
                                                    std::optional<std::string> expected_fingerprint) {
  WriteRequest request = RestoreRequest{std::move(backup_id), std::move(expected_fingerprint)};
  co_return co_await engine_detail::run_write_procedure(*this, std::move(device), std::move(request));
}

}  // namespace core
