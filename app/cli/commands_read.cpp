// The commands that only read: devices, read, plan (which may save a plan
// file but never writes to the phone) and backups.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/cli/dispatch_internal.h"
#include "app/cli/output_file.h"
#include "app/cli/plan_file.h"
#include "app/cli/reports.h"
#include "app/output.h"
#include "app/views.h"
#include "base/display_text.h"
#include "base/json_write.h"
#include "base/result.h"
#include "core/backups.h"
#include "core/diff.h"
#include "core/grid.h"

namespace app {
namespace {

// Turns the results of the reading commands into text or JSON and picks their exit status. Each
// command awaits its view first and passes an error straight on, then formats the whole result
// before printing it. Text that comes from the phone, such as names and versions, goes through
// base::clean_line on its way into the text reports. Files asked for with --out are written before
// the report is printed, so a report that names a saved file follows a successful write. Planning
// is the longest path: operations file, device, layout, preview, then the optional plan file.
AppError could_not_write(const std::filesystem::path& path, const std::string& reason) {
  return AppError::bad_request(fmt::format("Could not write {} ({}).", path_text(path), reason));
}

// The result points either to a literal or into `scratch`, so `scratch` must stay alive and
// unchanged for as long as the returned view is used.
std::string_view status_text(const DeviceEntry& entry, std::string& scratch) {
  switch (entry.status) {
    case DeviceStatus::ready:
      return "ready";
    case DeviceStatus::untrusted:
      return "does not trust this computer yet: run `plinkora pair`";
    case DeviceStatus::trust_pending:
      return "waiting for you to tap Trust on the phone";
    case DeviceStatus::locked:
      return "locked: unlock it to make changes";
    case DeviceStatus::error:
      if (!entry.error) return "not answering";
      scratch = fmt::format("not answering ({})", base::clean_line(entry.error->text()));
      return scratch;
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new status has no case.
  return "not answering";
}

std::string devices_text(const StateView& state) {
  std::string out;
  if (state.devices.empty()) {
    out += "No iPhone or iPad found. Connect it to this computer with a USB cable and unlock it.\n";
    // The notes below say what to do about phones already set up.
    if (state.warnings.empty())
      out +=
          "For Wi-Fi: plug it in once and run `plinkora wifi setup`; after that it can be found over Wi-Fi when it "
          "is on the same network as this computer.\n";
  }
  for (const DeviceEntry& entry : state.devices) {
    // Lives for the whole iteration, because the view from status_text may point into it until
    // fmt::format has copied the text.
    std::string scratch;
    const std::string name = entry.info ? base::clean_line(entry.info->name) : "iPhone or iPad";
    out += fmt::format("{}: {}\n", name, status_text(entry, scratch));
    // The flag covers a write running now and one cut off that no run has
    // settled yet; the phone is not read meanwhile, so no model line follows.
    if (entry.writing)
      out +=
          "    a write to it is running or did not finish; if none is running, settle it with `plinkora "
          "resolve`\n";
    if (entry.info)
      out += fmt::format("    {}, iOS {}\n", base::clean_line(core::product_marketing_name(*entry.info)),
                         base::clean_line(entry.info->product_version));
    out += fmt::format("    UDID {} over {}\n", base::escape_id(entry.udid),
                       entry.transport == core::Transport::usb ? "USB" : "Wi-Fi");
    if (entry.changes_need_cable)
      out +=
          "    read over Wi-Fi; plug in the cable to apply changes, or turn on changes over Wi-Fi (`plinkora wifi "
          "changes on`)\n";
  }
  // Printed after the devices and also when there are none, which is why the Wi-Fi hint above
  // gives way to them.
  for (const std::string& warning : state.warnings) out += fmt::format("Note: {}\n", base::clean_line(warning));
  return out;
}

std::string_view lock_text(device::LockState state) {
  switch (state) {
    case device::LockState::unlocked:
      return "unlocked";
    case device::LockState::locked:
      return "locked";
    case device::LockState::unknown:
      return "lock state unknown";
  }
  return "lock state unknown";
}

// Builds the report from the same view that run_read turns into JSON. `saved_to` must name a file
// already written, since the last line states the save as done.
std::string read_text(const ReadView& view, const std::optional<std::filesystem::path>& saved_to) {
  const core::Grid& grid = view.grid;
  std::string out = fmt::format("{} ({}, iOS {}, {})\n", base::clean_line(view.device.name),
                                base::clean_line(core::product_marketing_name(view.device)),
                                base::clean_line(view.device.product_version), lock_text(view.lock_state));
  // Columns come before rows: 4 columns, 6 rows, a Dock of 4 and folders of 3 by 3 give "Grid: 4 x
  // 6 per page, Dock holds 4, folder pages 3 x 3".
  out += fmt::format("Grid: {} x {} per page, Dock holds {}, folder pages {} x {}\n\n", grid.columns, grid.rows,
                     grid.dock_max, grid.folder_columns, grid.folder_rows);
  out += fmt::format("Dock: {}\n", item_label(view.layout.dock));
  // Pages are numbered from 1 for the reader, so index 0 prints as "Page 1".
  for (std::size_t i = 0; i < view.layout.pages.size(); ++i)
    out += fmt::format("Page {}: {}\n", i + 1, item_label(view.layout.pages[i]));
  std::string names;
  // The separator goes in front of each name once there is text before it, so two apps give "Maps,
  // Notes" with no trailing comma. An empty library prints as "(0): none".
  for (const auto& app : view.library) names += (names.empty() ? "" : ", ") + base::clean_line(app.name);
  out += fmt::format("\nOnly in the App Library ({}): {}\n", view.library.size(), names.empty() ? "none" : names);
  if (!view.warnings.empty()) {
    out += "\nGood to know:\n";
    for (const core::Issue& warning : view.warnings) out += fmt::format("  - {}\n", base::clean_line(warning.message));
  }
  out += fmt::format("\nItem ids for plans: `plinkora read --json`. This read's fingerprint: {}\n", view.fingerprint);
  if (saved_to) out += fmt::format("\nSaved to {}.\n", path_text(*saved_to));
  return out;
}

// Keeps two failures apart: text that is not JSON is reported as a wrong format, and JSON of
// another shape as not holding a list of changes. A file that cannot be read fails earlier, in
// read_command_file.
std::expected<std::vector<core::Op>, AppError> read_ops_file(const std::filesystem::path& path) {
  const std::string text = TRY(read_command_file(path));
  auto ops = parse_ops_file(text);
  if (!ops) {
    if (ops.error().kind == OpsFileError::Kind::not_json)
      return std::unexpected(not_in_expected_format(path, ops.error().reason));
    return std::unexpected(AppError::bad_request(
        fmt::format("{} does not hold a list of changes ({}).", path_text(path), ops.error().reason)));
  }
  return std::move(*ops);
}

// The same keys are present for valid and invalid plans; `saved_to` and `op_error` are null when
// there is nothing to tell, so a reader need not test for missing keys.
nlohmann::json plan_json(const PreviewView& preview, const PlanFile& plan,
                         const std::optional<std::filesystem::path>& saved_to, bool valid) {
  nlohmann::json out = nlohmann::json::object();
  out["ok"] = valid;
  out["plan"] = nlohmann::json(to_json(plan));
  out["saved_to"] = saved_to ? nlohmann::json(path_text(*saved_to)) : nlohmann::json(nullptr);
  out["validation"] = core::validation_to_json(preview.validation);
  out["diff"] = {{"changes", core::changes_to_json(preview.diff.changes)}, {"lines", preview.diff.lines}};
  if (preview.op_error)
    out["op_error"] = {
        {"index", preview.op_error->index}, {"op", preview.op_error->op}, {"message", preview.op_error->message}};
  else
    out["op_error"] = nullptr;
  return out;
}

}  // namespace

boost::asio::awaitable<CommandResult> run_devices(AppContext context, CommandOptions options) {
  CO_TRY(StateView state, co_await device_list_view(context));
  if (options.json)
    print_json_pretty(to_json(state));
  else
    write_stdout(devices_text(state));
  // An empty list is a successful read but still exits with no_device, in JSON mode as well, so
  // scripts can tell without parsing.
  co_return exit_status(state.devices.empty() ? ExitCode::no_device : ExitCode::done);
}

boost::asio::awaitable<CommandResult> run_read(AppContext context, CommandOptions options, command::Read read) {
  CO_TRY(ReadView view, co_await read_layout_view(context, options.device));
  // Built even for the text report, because --out saves this JSON whichever form is printed.
  const std::string json = write_view(view, base::JsonStyle::pretty) + "\n";
  if (read.out) {
    if (auto saved = write_private_file(*read.out, json); !saved)
      co_return std::unexpected(could_not_write(*read.out, saved.error()));
  }
  write_stdout(options.json ? json : read_text(view, read.out));
  co_return exit_status(ExitCode::done);
}

boost::asio::awaitable<CommandResult> run_plan(AppContext context, CommandOptions options, command::Plan plan) {
  // The operations file comes first, so a bad file is reported before a device is selected or
  // read.
  CO_TRY(std::vector<core::Op> ops, read_ops_file(plan.ops));
  CO_TRY(core::ListedDevice device, co_await select_device(context, options.device));
  CO_TRY(ReadView read, co_await read_layout_view(context, device));
  // The fingerprint of the layout just read goes along and is also stored in the plan file, so
  // preview and file refer to the same read. `ops` is still needed here and may be moved only
  // afterwards.
  CO_TRY(PreviewView preview, co_await plan_ops(context, device, read.fingerprint, ops));
  // Both checks are needed: an operation that could not be carried out and a resulting layout with
  // errors each make the plan invalid.
  const bool valid = !preview.op_error && preview.validation.errors.empty();

  const PlanFile file{
      .plinkora_plan = 1,
      .udid = device.udid,
      .fingerprint = read.fingerprint,
      .demo = options.demo,
      .created_at = core::now_date(),
      .ops = std::move(ops),
      .changes = preview.diff.lines,
      .digest = std::nullopt,
  };
  std::optional<std::filesystem::path> saved_to;
  // A device or a pipe (--out /dev/null, /dev/stdout) takes the plan but
  // keeps no file that apply could read.
  bool saved_as_file = false;
  // An invalid plan is not saved even when --out was given. `saved_to` then stays empty, which the
  // JSON shows as null.
  if (valid && plan.out) {
    if (auto saved = write_private_file(*plan.out, plan_file_text(file)); !saved)
      co_return std::unexpected(could_not_write(*plan.out, saved.error()));
    saved_to = plan.out;
    std::error_code error;
    // The overload with an error code returns false when the check itself fails instead of
    // throwing, so a doubtful path counts as not saved as a file.
    saved_as_file = std::filesystem::is_regular_file(*plan.out, error);
  }

  if (options.json) {
    print_json_pretty(plan_json(preview, file, saved_to, valid));
  } else {
    print_plan_report(preview);
    std::string out;
    // The order matters: an invalid plan comes first, and the device or pipe case must precede the
    // plain `saved_to` case, which would otherwise suggest running apply on it. Demo plans get
    // --demo in the suggested command.
    if (!valid)
      out += "\nNothing was saved or written. Fix the changes and plan again.\n";
    else if (saved_to && !saved_as_file)
      out += fmt::format("\nWrote the plan to {}, which is not a file that apply can read. Nothing was written to "
                         "the phone.\n",
                         path_text(*saved_to));
    else if (saved_to)
      out += fmt::format(
          "\nSaved the plan to {0}. Nothing was written yet; to write it, run:\n    plinkora{1} apply "
          "{0}\n",
          path_text(*saved_to), options.demo ? " --demo" : "");
    else
      out +=
          "\nNothing was written. To write these changes, plan again with --out plan.json, then run `plinkora "
          "apply plan.json`.\n";
    write_stdout(out);
  }
  // An invalid plan is a completed run with its own status rather than an error, so the report or
  // JSON explaining it has already been printed.
  co_return exit_status(valid ? ExitCode::done : ExitCode::invalid_plan);
}

boost::asio::awaitable<CommandResult> run_backups(AppContext context, CommandOptions options) {
  CO_TRY(BackupList list, co_await backup_list(context, options.device));
  std::string notes;
  for (const std::string& warning : list.warnings) notes += fmt::format("Note: {}\n", warning);
  if (options.json) {
    // The list stays the whole of standard output; the notes go beside it.
    print_json_pretty(to_json(list.entries));
    write_stderr(notes);
    co_return exit_status(ExitCode::done);
  }
  // Notes still follow the message here, since a warning may matter most when no backup is listed.
  if (list.entries.empty()) {
    write_stdout("No backups yet. One is saved before every change.\n" + notes);
    co_return exit_status(ExitCode::done);
  }
  std::string out;
  for (const BackupEntry& entry : list.entries)
    out += fmt::format("{}\n    {} ({}): {}\n", entry.id, entry.created_at,
                       core::backup_reason_text(entry.reason, entry.contents), base::clean_line(entry.summary));
  // Only the closing hint depends on this lookup. If it fails, the hint is left out and the list
  // is still printed with status done.
  auto latest = co_await latest_backup(context, options.device);
  // The hint appears only when the latest backup holds the state before a write, as restoring that
  // one is what undoes the change.
  if (latest && latest->contents == core::BackupContents::before_write)
    out += fmt::format("\nTo undo the last change: plinkora{} restore {} (or --latest).\n",
                       options.demo ? " --demo" : "", latest->id);
  if (!notes.empty()) out += "\n" + notes;
  write_stdout(out);
  co_return exit_status(ExitCode::done);
}

}  // namespace app
