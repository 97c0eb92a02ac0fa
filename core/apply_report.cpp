/*
 * Turns the result of a write into stable names, advice for the user and JSON. A Refusal holds one
 * of several alternatives in a variant; its reason comes from the variant's index, while its
 * advice and JSON come from visiting the alternative with one handler per type. The report's JSON
 * nests the refusal, the steps and the validation, and copies the advice already stored in the
 * report instead of working it out again. Nothing here changes the report or talks to the phone.
 */
#include "core/apply_report.h"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/overloaded.h"
#include "core/backups.h"

namespace core {
namespace {

using base::Overloaded;

// Picks one of three texts. A readable record gives its kind, start time and backup; an unreadable
// one names the newest backup if there is one, and otherwise tells the user to check the layout by
// eye.
std::string pending_write_advice(const Refusal::PendingWriteFound& p) {
  // The word "unreadable" in started_at marks a record that could not be read, so the marker must
  // be spelled the same where the refusal is made.
  if (p.started_at != "unreadable")
    return fmt::format(
        "An earlier {} (started {}) did not finish cleanly, so its result is unknown. Resolve the pending write "
        "first: it reads the phone, tells you which layout it shows, and clears the record. The layout from "
        "before that write is backup {}.",
        p.kind, p.started_at, backup_id_of(p.backup));
  if (p.backup.empty())
    // Without a backup the usual sentence would name none: "(...)" empty.
    return "A record of an earlier write exists but cannot be read, so that write's result is unknown, and there "
           "is no backup to compare the phone with. Resolve the pending write first: it reads the phone and "
           "clears the record; then look at the phone and check its layout.";
  return fmt::format(
      "A record of an earlier write exists but cannot be read, so that write's result is unknown. Resolve the "
      "pending write first: it reads the phone, compares it with the newest backup ({}), and clears the record.",
      backup_id_of(p.backup));
}

// Joins at most limit texts and gives no sign that some were left out, so the caller has to state
// the full count. With a limit of 2, "a", "b" and "c" give "a, b"; an empty list gives an empty
// string.
std::string join_first(const std::vector<std::string>& texts, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < std::min(limit, texts.size()); ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  return out;
}

}  // namespace

// These names go into the report's JSON as the outcome, so changing one changes what its readers
// see.
std::string_view to_string(Outcome outcome) {
  switch (outcome) {
    case Outcome::verified: return "verified";
    case Outcome::ignored_write: return "ignored_write";
    case Outcome::rolled_back: return "rolled_back";
    case Outcome::rollback_failed: return "rollback_failed";
    case Outcome::unknown: return "unknown";
    case Outcome::no_changes: return "no_changes";
    case Outcome::refused: return "refused";
  }
  // Reached only by a value that has no case above; it then reads the same as an unknown outcome.
  return "unknown";
}

// The names must stand in the same order as the alternatives of Data, since the index picks the
// name: index 0 gives "busy" and index 2 gives "read_failed". The returned view points at a
// literal and outlives the refusal.
std::string_view Refusal::reason() const {
  static constexpr std::string_view names[] = {
      "busy",          "pending_write",         "read_failed",       "device_locked", "no_installed_apps",
      "installed_list_incomplete", "stale_plan", "op_failed",        "invalid_plan",  "backup_not_for_device",
      "backup_unreadable",         "storage",    "out_of_time",
  };
  // Catches an alternative added without a name, but compares only the counts. Two names in
  // swapped order would still compile.
  static_assert(std::size(names) == std::variant_size_v<Data>);
  return names[data.index()];
}

// The handlers must all return the same type for std::visit, so those that return a plain literal
// declare std::string. There is no catch-all handler, so a new alternative does not compile until
// it has a text here.
std::string Refusal::advice() const {
  return std::visit(
      Overloaded{
          [](const Busy&) -> std::string {
            return "Another Plinkora window or agent is writing to this phone. Wait for it to finish, then try "
                   "again.";
          },
          [](const PendingWriteFound& p) { return pending_write_advice(p); },
          [](const ReadFailed& r) {
            return fmt::format(
                "Could not read the phone ({}). Check that it is connected, unlocked and trusts this computer, then "
                "try again.",
                r.error);
          },
          [](const DeviceLocked&) -> std::string {
            return "The phone is locked. Unlock it, stay on the Home Screen (set Auto-Lock to Never while "
                   "editing), and try again; a locked phone is expected to ignore layout changes.";
          },
          [](const NoInstalledApps&) -> std::string {
            return "The phone did not list its installed apps. Writing without that list would move App Library "
                   "apps onto your pages, so nothing was written. Try again.";
          },
          [](const InstalledListIncomplete& r) {
            // The count covers the whole list while the names stop at five: with 8 missing apps
            // the text says 8 and shows the first five.
            return fmt::format(
                "The phone's list of installed apps is missing {} that are on the Home Screen ({}), so it is "
                "probably cut short, and writing with it could move App Library apps onto your pages. Nothing "
                "was written. Try again; if this keeps happening, unplug the phone and plug it back in.",
                r.missing.size(), join_first(r.missing, 5));
          },
          [](const StalePlan&) -> std::string {
            return "The Home Screen changed since this plan was made. Read the phone again and redo the plan.";
          },
          [](const OpFailed& r) { return fmt::format("The plan could not be applied: {}.", r.error.text()); },
          [](const InvalidPlan&) -> std::string {
            // The errors themselves are not in the refusal; the report has a separate validation
            // field for them.
            return "The new layout breaks Home Screen rules; see the errors. Nothing was written.";
          },
          [](const BackupNotForDevice& r) {
            return fmt::format("That backup belongs to another device ({}).", r.backup_udid);
          },
          [](const BackupUnreadable& r) { return fmt::format("The backup could not be read ({}).", r.error); },
          [](const Storage& r) {
            // Says that nothing was written, so this refusal fits only a storage failure that
            // comes before the layout is sent.
            return fmt::format("Could not save Plinkora's records on this computer ({}), so nothing was written.",
                               r.error);
          },
          [](const OutOfTime&) -> std::string {
            return "Reading the phone took so long that writing and checking might not finish in time, so "
                   "nothing was written. Try again; keep the phone unlocked and connected by cable.";
          },
      },
      data);
}

// Writes the reason first and then the fields of the held alternative; those without details add
// no keys. Under "error", a failed operation stores the result of its own to_json, while the read,
// backup and storage failures store their error directly.
nlohmann::ordered_json Refusal::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["reason"] = std::string(reason());
  std::visit(Overloaded{
                 [](const Busy&) {},
                 [&](const PendingWriteFound& p) {
                   // Passed on as it is, so a reader of the JSON can meet the "unreadable" marker
                   // here instead of a time.
                   out["started_at"] = p.started_at;
                   out["kind"] = p.kind;
                   out["backup"] = p.backup;
                 },
                 [&](const ReadFailed& r) { out["error"] = r.error; },
                 [](const DeviceLocked&) {},
                 [](const NoInstalledApps&) {},
                 [&](const InstalledListIncomplete& r) { out["missing"] = r.missing; },
                 [&](const StalePlan& r) {
                   // Both values are given so that a reader can see what the plan was based on and
                   // what was found instead.
                   out["expected"] = r.expected;
                   out["actual"] = r.actual;
                 },
                 [&](const OpFailed& r) { out["error"] = r.error.to_json(); },
                 [](const InvalidPlan&) {},
                 [&](const BackupNotForDevice& r) { out["backup_udid"] = r.backup_udid; },
                 [&](const BackupUnreadable& r) { out["error"] = r.error; },
                 [&](const Storage& r) { out["error"] = r.error; },
                 [&](const OutOfTime& r) { out["elapsed_ms"] = r.elapsed_ms; },
             },
             data);
  return out;
}

// The ordered object keeps keys in the order they are set, so the order of these lines is the
// order in the output.
nlohmann::ordered_json to_json(const Step& step) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = step.name;
  out["ok"] = step.ok;
  out["ms"] = step.ms;
  out["detail"] = step.detail;
  return out;
}

// A refusal, backup, backup id or validation that is absent leaves its key out instead of writing
// null. The other keys are written even when their lists are empty, so readers can rely on them.
nlohmann::ordered_json to_json(const ApplyReport& report) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["udid"] = report.udid;
  out["kind"] = report.kind;
  out["outcome"] = std::string(to_string(report.outcome));
  if (report.refusal) out["refusal"] = report.refusal->to_json();
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  // Steps keep the order in which the report holds them.
  for (const Step& step : report.steps) steps.push_back(to_json(step));
  out["steps"] = std::move(steps);
  if (report.backup) out["backup"] = *report.backup;
  if (report.backup_id) out["backup_id"] = *report.backup_id;
  out["changes"] = report.changes;
  if (report.validation) out["validation"] = validation_to_ordered_json(*report.validation);
  out["landed_differences"] = report.landed_differences;
  out["notes"] = report.notes;
  out["advice"] = report.advice;
  out["total_ms"] = report.total_ms;
  return out;
}

}  // namespace core
