// The commands that write to the phone or settle a write: apply (a saved
// plan), restore (a backup) and resolve (an unfinished write).

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/cli/dispatch_internal.h"
#include "app/cli/plan_file.h"
#include "app/cli/prompt.h"
#include "app/cli/reports.h"
#include "app/output.h"
#include "app/shutdown.h"
#include "app/views.h"
#include "base/display_text.h"
#include "base/result.h"

namespace app {
namespace {

// Reading and checking the plan file, before the phone is contacted.
std::expected<PlanFile, AppError> load_plan(const std::filesystem::path& path, const CommandOptions& options,
                                            bool yes) {
  const std::string text = TRY(read_command_file(path));
  auto plan = parse_plan_file(text);
  if (!plan) return std::unexpected(not_in_expected_format(path, plan.error()));
  // With --json nothing may be asked, and an agent's plan always needs the
  // person's answer.
  if (options.json && (plan->from_agent() || !yes))
    return std::unexpected(needs_confirmation_error(plan->from_agent()));
  if (plan->demo && !options.demo)
    return std::unexpected(AppError::bad_request(
        "This plan was made in demo mode. Apply it with --demo, or make a new plan for your phone."));
  if (!plan->demo && options.demo)
    return std::unexpected(
        AppError::bad_request("This plan was made for a real phone. Run without --demo to apply it."));
  if (options.device && *options.device != plan->udid)
    return std::unexpected(
        AppError::bad_request(fmt::format("This plan is for device {}, not {}.", plan->udid, *options.device)));
  return std::move(*plan);
}

// Asks `question` before a write. Nothing when the answer is yes; else what
// the command ends with: "Nothing was written." and failure on a no, or the
// error when nobody can be asked or the answer cannot be read.
std::optional<CommandResult> end_unless_confirmed(std::string_view question, bool from_agent) {
  std::expected<bool, AppError> yes = confirm(question, from_agent);
  if (!yes) return std::unexpected(std::move(yes.error()));
  if (*yes) return std::nullopt;
  write_stdout("Nothing was written.\n");
  return exit_status(ExitCode::failure);
}

Progress step_printer(bool json) {
  return [json](const core::Step& step) { print_step(json, step); };
}

}  // namespace

boost::asio::awaitable<CommandResult> run_apply(AppContext context, CommandOptions options, command::Apply apply) {
  CO_TRY(PlanFile plan, load_plan(apply.plan, options, apply.yes));
  const bool from_agent = plan.from_agent();
  // The plan's udid, not --device, names the phone.
  CO_TRY(core::ListedDevice device, co_await select_device_for_write(context, plan.udid));
  CO_TRY(PreviewView preview, co_await plan_ops(context, device, plan.fingerprint, plan.ops));
  if (!options.json) print_plan_report(preview);

  if (preview.op_error || !preview.validation.errors.empty()) {
    if (options.json)
      print_json_pretty(to_json(preview));
    else
      write_stdout("\nNothing was written.\n");
    co_return exit_status(ExitCode::invalid_plan);
  }
  if (preview.unchanged) {
    // An unsettled write is named before "nothing to change": the phone's
    // layout may be that write's, half done.
    std::optional<core::ApplyReport> blocked = unsettled_write_report(context, plan.udid, "apply");
    co_return print_write_outcome(options.demo, options.json,
                                  blocked ? std::move(*blocked) : no_changes_report(plan.udid, "apply"));
  }

  if (!apply.yes || from_agent) {
    if (std::optional<CommandResult> end = end_unless_confirmed("\nWrite these changes to the phone?", from_agent))
      co_return std::move(*end);
  }
  CO_TRY(WriteJob write, co_await claim_device_for_write(context, device, plan.fingerprint, plan.ops));
  // A stop signal is announced, never obeyed, until the write has ended.
  boost::asio::awaitable<core::ApplyReport> writing = start_write(context, std::move(write), step_printer(options.json));
  core::ApplyReport report = co_await finish_write_on_signal(std::move(writing));
  co_return print_write_outcome(options.demo, options.json, report);
}

boost::asio::awaitable<CommandResult> run_restore(AppContext context, CommandOptions options,
                                                  command::Restore restore) {
  CO_TRY(core::ListedDevice device, co_await select_device_for_write(context, options.device));

  BackupEntry chosen;
  if (restore.backup_id) {
    CO_TRY(std::vector<BackupEntry> entries, co_await backup_entries(context, device));
    const BackupEntry* found = nullptr;
    for (const BackupEntry& entry : entries)
      if (entry.id == *restore.backup_id) found = &entry;
    if (!found)
      co_return std::unexpected(app_error_backup_not_found(
          fmt::format("There is no backup called {}. List them with `plinkora backups`.", *restore.backup_id)));
    chosen = *found;
  } else if (restore.latest) {
    CO_TRY(BackupEntry latest, co_await latest_backup(context, device));
    chosen = std::move(latest);
  } else {
    co_return std::unexpected(AppError::bad_request("Name a backup (see `plinkora backups`) or use --latest."));
  }
  if (options.json && !restore.yes) co_return std::unexpected(needs_confirmation_error(false));

  CO_TRY(BackupView view, co_await backup_view(context, device, chosen.id));
  if (!options.json) {
    std::string out =
        fmt::format("Backup {} from {} ({}): {}\n", chosen.id, chosen.created_at,
                    core::backup_reason_text(chosen.reason, chosen.contents), base::clean_line(chosen.summary));
    if (view.unchanged) {
      out += "The phone already shows this layout.\n";
    } else if (!view.diff.lines.empty()) {
      out += "Restoring it would:\n";
      for (const std::string& line : view.diff.lines) out += fmt::format("  - {}\n", base::clean_line(line));
    } else {
      out +=
          "Restoring it would change the layout in ways that cannot be put in words (for example the order "
          "inside a folder page).\n";
    }
    for (const std::string& note : view.notes) out += fmt::format("Note: {}\n", base::clean_line(note));
    write_stdout(out);
  }
  if (view.unchanged) {
    std::optional<core::ApplyReport> blocked = unsettled_write_report(context, device.udid, "restore");
    co_return print_write_outcome(options.demo, options.json,
                                  blocked ? std::move(*blocked) : no_changes_report(device.udid, "restore"));
  }

  if (!restore.yes) {
    if (std::optional<CommandResult> end = end_unless_confirmed("\nPut this backup back on the phone?", false))
      co_return std::move(*end);
  }
  CO_TRY(WriteJob write, co_await restore_backup(context, device, chosen.id, view.fingerprint));
  // A stop signal is announced, never obeyed, until the write has ended.
  boost::asio::awaitable<core::ApplyReport> writing = start_write(context, std::move(write), step_printer(options.json));
  core::ApplyReport report = co_await finish_write_on_signal(std::move(writing));
  co_return print_write_outcome(options.demo, options.json, report);
}

boost::asio::awaitable<CommandResult> run_resolve(AppContext context, CommandOptions options) {
  CO_TRY(PendingResolution resolution, co_await resolve_pending_write(context, options.device));
  if (options.json)
    print_json_pretty(resolution_to_json(resolution));
  else
    write_stdout(resolution.advice + "\n");
  co_return exit_status(ExitCode::done);
}

}  // namespace app
