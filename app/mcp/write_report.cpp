/*
 * Turns the report of a write into the answer an agent gets: structured JSON and a readable text
 * that say the same thing. apply_report_json first gets the outcome, ok flag, summary and next
 * step from outcome_texts, which leaves refusals to refused_next_step, and then builds both forms
 * from those values. Nothing is stored between calls, and the report is only read. The wording
 * matters, because the next step tells the agent whether it may try again, must resolve an unknown
 * result first, or should offer a backup.
 */
#include "app/mcp/write_report.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/mcp/agent_text.h"
#include "app/mcp/tools_internal.h"
#include "app/step_labels.h"
#include "base/json_write.h"

namespace app::mcp {
namespace {

using nlohmann::json;
using core::Outcome;

constexpr std::string_view check_the_phone =
    "Ask the person to check the cable, unlock the phone and stay on the Home Screen, then try again.";
constexpr std::string_view fix_the_ops = "Call read_layout and plan_changes again with fixed ops.";
constexpr std::string_view tell_the_person = "Tell the person what happened.";

// Chooses by the refusal's reason string. A report without a refusal, or with a reason not listed
// here, gets the general tell_the_person, so a new reason needs its own branch to give better
// advice.
std::string refused_next_step(const core::ApplyReport& report) {
  if (!report.refusal) return std::string(tell_the_person);
  const std::string_view reason = report.refusal->reason();
  if (reason == "busy") return "Another write to this phone is running. Wait for it, then try again.";
  if (reason == "pending_write")
    return "An earlier write's result is unknown. Ask the person to check the phone, then call resolve_unknown_write "
           "before writing again.";
  if (reason == "read_failed" || reason == "no_installed_apps") return std::string(check_the_phone);
  if (reason == "device_locked")
    return "Ask the person to unlock the phone and stay on the Home Screen; then, with their OK, call again with the "
           "same plan.";
  if (reason == "installed_list_incomplete")
    return "Tell the person: the phone's list of installed apps seemed to be missing apps that are on the Home Screen "
           "(see refusal.missing), so nothing was written to avoid moving App Library apps onto their pages. Ask them "
           "to unplug and replug the phone, unlock it, and try again once, with their OK. If it happens again, stop "
           "and tell them which apps were missing.";
  if (reason == "stale_plan")
    return "The Home Screen changed since the plan was made. Call read_layout and plan_changes again, and show the "
           "person the new changes.";
  if (reason == "op_failed" || reason == "invalid_plan") return std::string(fix_the_ops);
  if (reason == "out_of_time")
    return "Reading the phone was too slow to leave time to write and check safely. Ask the person to use a cable and "
           "keep the phone unlocked, then try again with their OK.";
  return std::string(tell_the_person);
}

// Starts from json::array() so that an empty list is written as [] and not as null.
json cleaned(const std::vector<std::string>& texts) {
  json out = json::array();
  for (const std::string& t : texts) out.push_back(clean_text(t));
  return out;
}

}  // namespace

// Only the kind "restore" changes the wording: it gives "restored layout", while "apply" or
// another kind gives "new layout".
OutcomeTexts outcome_texts(const core::ApplyReport& report) {
  const bool restore = report.kind == "restore";
  const std::string_view thing = restore ? "restore" : "change";
  const std::string_view layout = restore ? "restored layout" : "new layout";
  std::string undo, offer, still_wrong;
  // Without a backup id the three sentences stay empty, so the cases below can append them
  // unconditionally and never point to a backup that is not there.
  if (report.backup_id) {
    const std::string& id = *report.backup_id;
    undo = fmt::format(" To undo it later, restore_backup with backup_id {} (with the person's OK).", id);
    offer = fmt::format(
        " If the layout is wrong after that, offer restore_backup with backup_id {}, the layout from before this write "
        "(not whichever backup is newest), with the person's OK.",
        id);
    still_wrong = fmt::format(" If the phone still looks wrong, the layout from before this write is backup_id {}.", id);
  }
  // Only verified and no_changes set ok below. That flag also decides is_error in
  // apply_report_json.
  OutcomeTexts out{.outcome = std::string(core::to_string(report.outcome))};
  // There is no default branch: an outcome without a case here would come back with its name but
  // no summary or next step.
  switch (report.outcome) {
    case Outcome::verified:
      out.ok = true;
      out.summary = fmt::format("Done: the phone shows the {}; it was read back and checked.", layout);
      out.next_step = "Tell the person it is done." + undo;
      break;
    case Outcome::no_changes:
      out.ok = true;
      out.summary = "Nothing to change: the phone already shows this layout. Nothing was written and nobody was asked.";
      out.next_step = "Tell the person nothing needed changing.";
      break;
    // The old layout is still in place, so no backup is offered, and the same call may be repeated
    // with the person's OK, unlike after an unknown result.
    case Outcome::ignored_write:
      out.summary = fmt::format(
          "The phone ignored the {} and kept its old layout (a locked or sleeping phone is expected to). Nothing to "
          "undo.",
          thing);
      out.next_step =
          "Tell the person. Ask them to unlock the phone and stay on the Home Screen (Auto-Lock set to Never helps); "
          "then, with their OK, call the same tool again with the same arguments. Nothing needs resolving.";
      break;
    // The old layout is already back, so the backup is named only in case the phone still looks
    // wrong, not as an undo.
    case Outcome::rolled_back:
      out.summary = fmt::format(
          "The {} did not land as planned, so the old layout was put back and checked. Nothing was lost.", thing);
      out.next_step =
          "Tell the person what happened (landed_differences). Do not repeat the same plan; call read_layout and try a "
          "smaller plan, with their OK." +
          still_wrong;
      break;
    // As with unknown below, nobody can say what the phone shows, so the agent is told to stop
    // writing and call resolve_unknown_write before a backup is offered.
    case Outcome::rollback_failed:
      out.summary = fmt::format(
          "The {} did not land as planned, and putting the old layout back could not be confirmed. The phone may show "
          "neither layout.",
          thing);
      out.next_step =
          "Do not write again. Ask the person to look at the phone and keep it connected and unlocked, then call "
          "resolve_unknown_write." +
          offer;
      break;
    case Outcome::unknown:
      out.summary =
          fmt::format("The {} was sent but the phone could not be read back, so the result is unknown.", thing);
      out.next_step =
          "Do not retry. Ask the person to check that the phone is connected and unlocked and to look at its Home "
          "Screen, then call resolve_unknown_write, which reads the phone and says which layout it shows." +
          offer;
      break;
    // The backup sentences are left out because nothing was written; the reason alone decides the
    // next step.
    case Outcome::refused:
      out.summary = "Nothing was written.";
      out.next_step = refused_next_step(report);
      break;
  }
  return out;
}

// `detail` is present only when a step has one. A report without steps gives [].
json steps_json(const std::vector<core::Step>& steps) {
  json out = json::array();
  for (const core::Step& step : steps) {
    json one = {{"name", step.name}, {"label", step_label(step.name)}, {"ok", step.ok}, {"ms", step.ms}};
    if (!step.detail.empty()) one["detail"] = step.detail;
    out.push_back(std::move(one));
  }
  return out;
}

// Appends to `out` and adds no title when there are no issues. The title "Warnings" with one issue
// "X" adds "Warnings:", then "  - X" on its own line.
void issue_lines(std::string& out, std::string_view title, const std::vector<core::Issue>& issues) {
  if (issues.empty()) return;
  out += fmt::format("{}:\n", title);
  for (const core::Issue& issue : issues) out += "  - " + clean_text(issue.message) + "\n";
}

// `confirmed_by` is nullopt when nobody was asked, as for a layout that needs no change; both
// forms then leave the confirmation out.
ToolAnswer apply_report_json(const core::ApplyReport& report, std::optional<ConfirmedBy> confirmed_by) {
  const OutcomeTexts texts = outcome_texts(report);
  json s = {{"outcome", texts.outcome},
            {"ok", texts.ok},
            {"kind", report.kind},
            {"udid", report.udid},
            {"summary", texts.summary},
            {"next_step", texts.next_step},
            {"changes", cleaned(report.changes)},
            {"advice", clean_text(report.advice)},
            {"steps", steps_json(report.steps)},
            {"total_ms", report.total_ms}};
  // From here on keys are added only when they have content, so a reader must test for them, while
  // the keys above are present in every report.
  if (!report.landed_differences.empty()) s["landed_differences"] = cleaned(report.landed_differences);
  if (!report.notes.empty()) s["notes"] = cleaned(report.notes);
  if (confirmed_by) s["confirmed_by"] = std::string(to_string(*confirmed_by));
  if (report.backup_id) s["backup_id"] = *report.backup_id;
  // The refusal comes as base's own JSON type, so it is written out and parsed again to become a
  // nlohmann value. Replacing invalid text matters, because json::parse throws on bytes that are
  // not valid UTF-8.
  if (report.outcome == Outcome::refused && report.refusal)
    s["refusal"] = json::parse(
        base::write_json(report.refusal->to_json(), base::JsonStyle::compact, base::InvalidText::replaced));
  if (report.validation && !report.validation->errors.empty())
    s["validation_errors"] = findings_json(report.validation->errors);

  std::string text = fmt::format("Outcome: {}. {}\n", texts.outcome, texts.summary);
  if (confirmed_by) {
    switch (*confirmed_by) {
      case ConfirmedBy::client:
        text += "Confirmed by: the person, in the client.\n";
        break;
      case ConfirmedBy::dialog:
        text += "Confirmed by: the person, in Plinkora's dialog on this computer.\n";
        break;
      case ConfirmedBy::agent:
        text += "Confirmed by: the agent only (server started with --allow-apply-without-confirmation; nobody was "
                "asked).\n";
        break;
    }
  }
  // For a refusal the report's advice serves as the reason. The single rule breaks are listed only
  // for invalid_plan.
  if (report.refusal) {
    text += "Reason: " + clean_text(report.advice) + "\n";
    if (report.refusal->reason() == "invalid_plan" && report.validation)
      for (const core::Issue& issue : report.validation->errors) text += "  - " + clean_text(issue.message) + "\n";
  }
  // The list is headed as written, so it needs ok. After a rollback, for example, the planned
  // changes are still in the JSON but not in this text.
  if (texts.ok && !report.changes.empty()) {
    text += "Changes written:\n";
    for (const std::string& change : report.changes) text += "  - " + clean_text(change) + "\n";
  }
  if (!report.landed_differences.empty()) {
    text += "What the phone showed instead:\n";
    for (const std::string& d : report.landed_differences) text += "  - " + clean_text(d) + "\n";
  }
  for (const std::string& note : report.notes) text += "Note: " + clean_text(note) + "\n";
  if (report.backup_id) text += "Backup of the layout from before this write: " + *report.backup_id + "\n";
  text += "Next step: " + texts.next_step;
  // Every outcome that is not ok is marked as a tool error, including a refused or ignored write;
  // only the person's own no, built by declined_result, is not.
  return ToolAnswer{std::move(text), std::move(s), !texts.ok};
}

}  // namespace app::mcp
