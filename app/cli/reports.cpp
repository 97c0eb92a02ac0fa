/*
 * Turns plans, item lists and finished writes into the text a person reads, and a write's result
 * into an exit code. Names, messages, notes and step details pass through shown() on their way
 * into a line, while fixed wording and step labels go in as they are. print_write_outcome handles
 * the end of a write: it prints JSON or the text built by write_outcome_text, then takes the exit
 * status from the same report. The functions keep no state between calls.
 */
#include "app/cli/reports.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/output.h"
#include "app/step_labels.h"
#include "base/display_text.h"
#include "core/ops.h"

namespace app {
namespace {

// Text for people carries names from the phone, a plan file or an agent only
// cleaned: nothing in them may move the terminal's cursor, break the line or
// reorder it. --json output stays exact.
std::string shown(std::string_view text) { return base::clean_line(text); }

void append_bullets(std::string& out, std::span<const std::string> lines) {
  for (const std::string& line : lines) out += fmt::format("  - {}\n", shown(line));
}

void append_issue_bullets(std::string& out, std::span<const core::Issue> issues) {
  for (const core::Issue& issue : issues) out += fmt::format("  - {}\n", shown(issue.message));
}

// Sums the items over the folder's pages: pages of 9 and 3 items give 12, and a folder without
// pages gives 0.
std::size_t folder_item_count(const core::ItemView& folder) {
  std::size_t count = 0;
  for (const auto& page : folder.pages) count += page.size();
  return count;
}

// The size prefix carries its own trailing space, so an item without a size leaves no gap before
// the next word.
std::string one_label(const core::ItemView& item) {
  const std::string prefix = item.widget_size ? shown(item.widget_size->as_str()) + " " : std::string();
  switch (item.kind) {
    case core::ItemKind::app:
      return shown(item.name);
    case core::ItemKind::folder:
      return fmt::format("“{}” folder ({})", shown(item.name), folder_item_count(item));
    case core::ItemKind::web_clip:
      return fmt::format("{} (web clip)", shown(item.name));
    case core::ItemKind::widget:
      // A name equal to the id tells a person nothing new, so the label falls back to the bundle
      // id, and without one to the bare word with its size.
      if (item.name != item.id) return fmt::format("[{}widget: {}]", prefix, shown(item.name));
      if (item.bundle_id) return fmt::format("[{}widget: {}]", prefix, shown(*item.bundle_id));
      return fmt::format("[{}widget]", prefix);
    case core::ItemKind::stack:
      return fmt::format("[{}widget stack]", prefix);
    case core::ItemKind::unknown:
      return fmt::format("{} (unrecognised item)", shown(item.name));
  }
  // Reached only by a kind outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is left out.
  return shown(item.name);
}

std::string_view headline(const core::ApplyReport& report) {
  switch (report.outcome) {
    case core::Outcome::verified:
      // Only the verified headline depends on the kind of write; a restore that ended otherwise
      // reads like any other change.
      return report.kind == "restore" ? "Done: the phone shows the restored layout."
                                      : "Done: the phone shows the new layout.";
    case core::Outcome::ignored_write:
      return "The phone ignored the change.";
    case core::Outcome::rolled_back:
      return "The change did not land as planned, so the old layout was put back.";
    case core::Outcome::rollback_failed:
      return "The change did not land as planned, and putting the old layout back could not be confirmed.";
    case core::Outcome::unknown:
      return "The result is unknown.";
    case core::Outcome::no_changes:
      return "Nothing to change: the phone already shows this layout.";
    case core::Outcome::refused:
      return "Nothing was written.";
  }
  return "The result is unknown.";
}

// Gives the closing line of the report, or nothing when there is no backup id to restore from. The
// outcome picks the wording: a verified write offers a plain undo, a rolled-back one a fallback,
// and the two unsettled ones name `plinkora resolve` before the restore.
std::optional<std::string> undo_line(bool demo, const core::ApplyReport& report) {
  if (!report.backup_id) return std::nullopt;
  const std::string& id = *report.backup_id;
  // Tested before the outcome, so in demo mode a report with a backup id gets this note and not a
  // restore command that the next run could not carry out.
  if (demo)
    return "(Demo mode: each command starts again from the same pretend iPhone, so this change and its backup are "
           "gone when it ends. In the demo editor, `plinkora --demo`, they last until you stop it.)";
  switch (report.outcome) {
    case core::Outcome::verified:
      return fmt::format("To undo it: plinkora restore {}", id);
    case core::Outcome::rolled_back:
      return fmt::format(
          "If the phone still looks wrong, the layout from before this change is backup {}: "
          "plinkora restore {}",
          id, id);
    case core::Outcome::rollback_failed:
    case core::Outcome::unknown:
      return fmt::format(
          "The layout from before this change is backup {}. After `plinkora resolve`, if the phone "
          "looks wrong: plinkora restore {}",
          id, id);
    case core::Outcome::ignored_write:
    case core::Outcome::no_changes:
    case core::Outcome::refused:
      return std::nullopt;
  }
  return std::nullopt;
}

// Matches the refusal's reason text exactly. A reason not listed here, or a refused report without
// a refusal, ends as the general failure, so a new reason needs its own line to get a code of its
// own.
ExitCode refusal_exit_code(const std::optional<core::Refusal>& refusal) {
  if (!refusal) return ExitCode::failure;
  const std::string_view reason = refusal->reason();
  // Shares the code of an unknown outcome, the one that `plinkora resolve` settles.
  if (reason == "pending_write") return ExitCode::unknown;
  if (reason == "read_failed" || reason == "device_locked") return ExitCode::no_device;
  if (reason == "stale_plan") return ExitCode::stale_plan;
  if (reason == "op_failed" || reason == "invalid_plan") return ExitCode::invalid_plan;
  return ExitCode::failure;
}

}  // namespace

std::string plan_report_text(std::span<const std::string> change_lines, const core::Validation& validation,
                             const std::optional<std::string>& op_error_message) {
  // The report ends here: after an op error the change lines and issues are left out, even if the
  // caller passed some.
  if (op_error_message) return fmt::format("This change cannot be made: {}\n", shown(*op_error_message));
  std::string out;
  if (change_lines.empty()) {
    out += "These changes leave the Home Screen as it is.\n";
  } else {
    out += "Changes:\n";
    append_bullets(out, change_lines);
  }
  // Errors and warnings do not depend on the change lines, so a plan that changes nothing can
  // still list both.
  if (!validation.errors.empty()) {
    out += "\nProblems (nothing will be written until they are fixed):\n";
    append_issue_bullets(out, validation.errors);
  }
  if (!validation.warnings.empty()) {
    out += "\nGood to know:\n";
    append_issue_bullets(out, validation.warnings);
  }
  return out;
}

void print_plan_report(const PreviewView& preview) {
  std::optional<std::string> op_error;
  // The op error's text form, so the person sees which op failed.
  if (preview.op_error)
    op_error = core::OpError{preview.op_error->index, preview.op_error->op, preview.op_error->message}.text();
  write_stdout(plan_report_text(preview.diff.lines, preview.validation, op_error));
}

std::string item_label(std::span<const core::ItemView> items) {
  if (items.empty()) return "(empty)";
  std::string out;
  for (const core::ItemView& item : items) {
    if (!out.empty()) out += ", ";
    out += one_label(item);
  }
  return out;
}

ExitCode write_exit_code(const core::ApplyReport& report) {
  switch (report.outcome) {
    case core::Outcome::verified:
    case core::Outcome::no_changes:
      return ExitCode::done;
    case core::Outcome::ignored_write:
      return ExitCode::ignored_write;
    case core::Outcome::rolled_back:
      return ExitCode::rolled_back;
    case core::Outcome::rollback_failed:
      return ExitCode::rollback_failed;
    case core::Outcome::unknown:
      return ExitCode::unknown;
    case core::Outcome::refused:
      return refusal_exit_code(report.refusal);
  }
  // A value outside the enumerators counts as unknown, so an unforeseen outcome is not reported as
  // success.
  return ExitCode::unknown;
}

std::string write_outcome_text(bool demo, const core::ApplyReport& report) {
  std::string out = fmt::format("\n{}\n", headline(report));
  // Lists the rule errors only; warnings in the same validation are left out of this text, and a
  // report without a validation adds nothing.
  if (report.validation) append_issue_bullets(out, report.validation->errors);
  if (!report.landed_differences.empty()) {
    out += "What the phone showed instead:\n";
    append_bullets(out, report.landed_differences);
  }
  for (const std::string& note : report.notes) out += fmt::format("Note: {}\n", shown(note));
  out += fmt::format("{}\n", shown(report.advice));
  if (auto line = undo_line(demo, report)) out += fmt::format("{}\n", *line);
  return out;
}

std::uint8_t print_write_outcome(bool demo, bool json, const core::ApplyReport& report) {
  if (json)
    print_json_pretty(report_to_json(report));
  else
    write_stdout(write_outcome_text(demo, report));
  // The status comes from the report and not from the printing, so text and JSON runs with the
  // same report end with the same code.
  return exit_status(write_exit_code(report));
}

std::string step_line(const core::Step& step) {
  // The empty string tells print_step to write nothing.
  if (step.name == "started") return {};
  // Both words are four characters wide, which keeps the labels in one column.
  const std::string_view status = step.ok ? "ok  " : "FAIL";
  const std::string label = step_label(step.name);
  // The detail is shown for a good step as well as for a failed one, whenever it is not empty.
  if (step.detail.empty()) return fmt::format("  {}  {}\n", status, label);
  return fmt::format("  {}  {} ({})\n", status, label, shown(step.detail));
}

void print_step(bool json, const core::Step& step) {
  // Progress lines mixed into standard output would keep a program from parsing the JSON report
  // printed there.
  if (json) return;
  const std::string line = step_line(step);
  if (!line.empty()) write_stdout(line);
}

}  // namespace app
