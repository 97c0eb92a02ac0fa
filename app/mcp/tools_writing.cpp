// apply_plan and restore_backup: every check that needs no lock, the
// person's yes, then the write in a task of its own.
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/mcp/agent_text.h"
#include "app/mcp/confirmation.h"
#include "app/mcp/plan.h"
#include "app/mcp/tools_writes.h"
#include "app/mcp/write_report.h"
#include "app/mcp/write_task.h"
#include "base/json_read.h"

namespace app::mcp {
namespace {

using nlohmann::json;

// Both tools give this answer before they read their arguments, so while writing is off even a
// malformed call gets it and no phone is looked up.
const ToolError writes_off = tool_error(
    "apply_disabled", "Writing to the phone is turned off for this Plinkora server, so nothing was written.", false,
    "Do not retry, and do not write by any other route (not through the plinkora command line either). Tell the "
    "person that writing is off for this agent, and that they can turn it on themselves: by adding --allow-apply to "
    "this server's command in the agent's MCP settings and restarting it, or in Claude Desktop with the Plinkora "
    "extension's \"Allow writing to the phone\" setting. They then confirm each write.");

// restore_backup answers this right after reading its arguments. apply_plan first checks the
// device and the plan, so a call with an expired plan and user_confirmed false is told about the
// expiry.
const ToolError not_confirmed = tool_error(
    "needs_user_confirmation", "Nothing was written: user_confirmed is false.", false,
    "Show the person the exact changes and warnings, ask whether to write them to their phone, and call again with "
    "user_confirmed: true only after they clearly say yes.");

// One code for three refusals in apply_plan: wrong format, broken seal and wrong mode. The agent
// tells them apart by message and next step.
ToolError plan_invalid(std::string message, std::string next_step) {
  return tool_error("plan_invalid", std::move(message), false, std::move(next_step));
}

// The AppError overload goes through next_step_for_error and then this one, so service errors and
// the tools' own errors come out in one shape, with the server's demo flag on each.
json failed(const McpServer& server, const ToolError& error) { return error_result(server.demo(), error); }
json failed(const McpServer& server, const AppError& error) { return failed(server, next_step_for_error(error)); }
json answered(const McpServer& server, ToolAnswer answer) {
  return tool_result(server.demo(), std::move(answer.text), std::move(answer.structured), answer.is_error);
}
// Both tools return this before confirm_with_person, so there is nobody to name as confirmer and
// the report gets nullopt.
json nothing_to_change(const McpServer& server, std::string udid, std::string kind) {
  return answered(server, apply_report_json(no_changes_report(std::move(udid), std::move(kind)), std::nullopt));
}

// Gives one cleaned text for each input, in the same order; an empty list stays empty.
std::vector<std::string> cleaned(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) out.push_back(clean_text(t));
  return out;
}

// Reduces the reader's error to its message, because the callback given to read_arguments must
// return a plain string as its error.
std::expected<bool, std::string> bool_of(const base::JsonNode& value) {
  auto b = base::read_json_bool(value);
  if (!b) return std::unexpected(b.error().message);
  return *b;
}

// Asio shares one cancellation state between a coroutine and the awaitables it awaits directly, so
// this helper sees what reached the calling tool. A cancellation of whatever type counts, as long
// as it has been recorded in that state.
boost::asio::awaitable<bool> call_cancelled() {
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

// Used in the gap between the person's yes and the start of the write. Its text promises that
// nothing was written, so it must not be returned once a job has been handed to run_write_task.
const ToolError cancelled_before_writing =
    tool_error("cancelled", "The request was cancelled before writing began; nothing was written.", false,
               "Ask the person again before writing.");

}  // namespace

// `reason` has to be a whole sentence, since it is put in front of another one: "The person said
// no." becomes "The person said no. Nothing was written." The result has ok false but is_error
// false, so a refusal by the person does not look like a failed tool.
ToolAnswer declined_result(std::string_view reason, std::string_view kind) {
  const std::string next_step = "Nothing was written. Ask the person what they would like to change.";
  const std::string summary = fmt::format("{} Nothing was written.", reason);
  json structured = {{"outcome", "declined"}, {"ok", false}, {"kind", std::string(kind)}, {"summary", summary},
                     {"next_step", next_step}};
  return ToolAnswer{fmt::format("Outcome: declined. {}\nNext step: {}", summary, next_step), std::move(structured), false};
}

std::string recorded_phone_name(const AppContext& context, const std::string& udid) {
  // Only the last read is asked for a name. If that one is empty the search moves on to
  // last_entries, not to older reads.
  std::vector<SharedRead> reads = recent_reads(context, udid);
  if (!reads.empty() && !reads.back()->info.name.empty()) return reads.back()->info.name;
  ContextState& state = context.state();
  // Held until the function returns. The name is copied into the return value before the lock is
  // released, so the caller holds no reference into the shared map.
  std::lock_guard lock(state.entries_mutex);
  if (auto it = state.last_entries.find(udid); it != state.last_entries.end() && it->second.info &&
                                                 !it->second.info->name.empty())
    return it->second.info->name;
  return "the phone";
}

// Checks run first, then the question to the person, then the claim and the write; each early
// co_return leaves the phone unwritten. The server pointer and the arguments are taken by value,
// so they live in the coroutine frame and survive every suspension.
boost::asio::awaitable<json> apply_plan(std::shared_ptr<McpServer> server, json arguments, ToolCall call) {
  if (!server->write_mode().allowed) co_return failed(*server, writes_off);
  // Filled by the callback below. Because the field is required and null counts as left out, a
  // successful read means the plan is set, and the later plan-> uses depend on that.
  std::optional<Plan> plan;
  bool user_confirmed = false;
  static constexpr ArgumentField fields[] = {{"plan", true}, {"user_confirmed", true}};
  ToolOutcome<void> read = read_arguments(
      arguments, fields, [&](std::size_t field, const base::JsonNode& value) -> std::expected<void, std::string> {
        // `field` is the index into `fields`: 0 is plan, 1 is user_confirmed. Reordering that
        // array means changing this test too.
        if (field == 1) {
          auto b = bool_of(value);
          if (!b) return std::unexpected(b.error());
          user_confirmed = *b;
          return {};
        }
        auto read_one = read_plan_node(value);
        if (!read_one) return std::unexpected(read_one.error());
        plan = std::move(*read_one);
        return {};
      });
  if (!read) co_return failed(*server, read.error());

  // device: connected, and writable over the way it is reached
  std::optional<std::string> requested = plan->udid;
  // Only the error of this result is used; the later calls go by plan->udid. `requested` is a
  // copy, so moving it leaves the plan's own udid intact.
  AppResult<core::ListedDevice> device = co_await select_device_for_write(server->app(), std::move(requested));
  if (!device) co_return failed(*server, device.error());
  // the plan: its format, its seal, its mode
  if (plan->plinkora_plan != 1)
    co_return failed(*server, plan_invalid("This plan was made by another version of Plinkora.",
                                           "Call plan_changes again and pass its plan unchanged."));
  // The signed bytes are rebuilt from the plan as it arrived and checked against the digest it
  // carries and the current time. Only `ok` goes on; the other two cases end the call.
  switch (open_plan(server->seal(), plan->digest, plan_signed_bytes(*plan), server->now_ms())) {
    case PlanSeal::ok:
      break;
    case PlanSeal::expired:
      co_return failed(*server, tool_error("plan_expired", "This plan is more than 60 minutes old.", false,
                                           "Call read_layout and plan_changes again, show the person the changes, "
                                           "and ask again."));
    case PlanSeal::invalid:
      co_return failed(*server,
                       plan_invalid("This plan was edited, or was made before this server restarted, so it cannot be "
                                    "trusted.",
                                    "Call plan_changes again (it is cheap) and pass its plan object unchanged."));
  }
  if (plan->demo != server->demo())
    co_return failed(*server, plan_invalid("This plan was made for the other mode (demo or real phone).",
                                           "Call plan_changes again on this server."));
  // Comes after the plan checks, so the person is not asked about a plan already known to be
  // unusable, and before the preview, which an unconfirmed call does not need.
  if (!user_confirmed) co_return failed(*server, not_confirmed);

  // the phone now
  AppResult<PreviewView> preview = co_await app::plan_ops(server->app(), plan->udid, plan->fingerprint, plan->ops);
  // Keeps the next step that next_step_for_error chose and replaces only the message, so the agent
  // also learns that nothing was written.
  if (!preview && preview.error().code == "stale_plan") {
    ToolError stale = next_step_for_error(preview.error());
    stale.message = "The Home Screen changed since this plan was made, so nothing was written.";
    co_return failed(*server, stale);
  }
  if (!preview) co_return failed(*server, preview.error());
  if (preview->op_error)
    co_return failed(*server, tool_error("invalid_changes", preview->op_error->message, false,
                                         "Call read_layout and plan_changes again."));
  // All rule breaks go into one message, so the agent can correct them in a single new plan.
  // Issues "A." and "B." are joined as "A. B.", with no space in front of the first.
  if (!preview->validation.errors.empty()) {
    std::string messages;
    for (const core::Issue& issue : preview->validation.errors)
      messages += (messages.empty() ? "" : " ") + clean_text(issue.message);
    co_return failed(*server, tool_error("invalid_changes", "The changes break Home Screen rules: " + messages, false,
                                         "Call plan_changes with fixed ops."));
  }
  // Ends here without bothering the person or claiming the phone.
  if (preview->unchanged) co_return nothing_to_change(*server, plan->udid, "apply");

  // the person
  ConfirmationRequest request{
      .key = "apply|" + plan->digest,
      .question = fmt::format("Write these changes to {}?", quoted_name(recorded_phone_name(server->app(), plan->udid))),
      .phone_name = recorded_phone_name(server->app(), plan->udid),
      .changes = cleaned(preview->diff.lines),
      .warnings = {},
      .fingerprint = plan->fingerprint,
      .action = "write changes to the Home Screen"};
  // Warnings do not stop the write; they are added to the question so that the person decides with
  // them in view. Errors have already ended the call above.
  for (const core::Issue& issue : preview->validation.warnings) request.warnings.push_back(clean_text(issue.message));
  // The request's key is "apply|" plus the plan's digest, which keeps it apart from the "restore|"
  // keys below. `call` is not moved here, because run_write_task still needs it.
  ConfirmationAnswer answer = co_await confirm_with_person(server, call, std::move(request));
  // This result is already finished, so it is returned as it is and not wrapped by `answered`.
  if (answer.kind == ConfirmationAnswer::Kind::pass_on) co_return *answer.result;
  if (answer.kind == ConfirmationAnswer::Kind::no) co_return answered(*server, declined_result(answer.reason, "apply"));
  // The person may take a while to answer, and the request can be cancelled meanwhile. This is the
  // last look before the phone is claimed.
  if (co_await call_cancelled()) co_return failed(*server, cancelled_before_writing);

  // the write
  AppResult<WriteJob> job = co_await claim_device_for_write(server->app(), plan->udid, plan->fingerprint, plan->ops);
  // The claim got the same fingerprint and ops as the preview, so what is written is what the
  // person was shown. On an error no write task is started.
  if (!job) co_return failed(*server, job.error());
  co_return co_await run_write_task(server, std::move(call), std::move(*job), answer.confirmed_by);
}

// Follows the same path as apply_plan, but there is no plan to check: the differences and the
// fingerprint come from a view of the backup made during this call.
boost::asio::awaitable<json> restore_backup(std::shared_ptr<McpServer> server, json arguments, ToolCall call) {
  if (!server->write_mode().allowed) co_return failed(*server, writes_off);
  std::optional<std::string> device;
  std::string backup_id;
  bool user_confirmed = false;
  // `device` is optional because `required` defaults to false. The callback relies on this order:
  // 0 device, 1 backup_id, 2 user_confirmed.
  static constexpr ArgumentField fields[] = {{"device"}, {"backup_id", true}, {"user_confirmed", true}};
  ToolOutcome<void> read = read_arguments(
      arguments, fields, [&](std::size_t field, const base::JsonNode& value) -> std::expected<void, std::string> {
        if (field == 2) {
          auto b = bool_of(value);
          if (!b) return std::unexpected(b.error());
          user_confirmed = *b;
          return {};
        }
        // Both remaining fields are strings. When device is left out this is not reached for it,
        // and resolve_device_argument receives an empty optional.
        auto text = base::read_json_string(value);
        if (!text) return std::unexpected(text.error().message);
        if (field == 0)
          device = std::move(*text);
        else
          backup_id = std::move(*text);
        return {};
      });
  if (!read) co_return failed(*server, read.error());
  if (!user_confirmed) co_return failed(*server, not_confirmed);

  ToolOutcome<ToolDevice> target = co_await resolve_device_argument(server, std::move(device));
  if (!target) co_return failed(*server, target.error());
  // A reference into `target`, which stays in the coroutine frame until the end, so it remains
  // valid across the awaits below.
  const std::string& udid = target->udid;
  AppResult<core::ListedDevice> chosen = co_await select_device_for_write(server->app(), target->request);
  if (!chosen) co_return failed(*server, chosen.error());
  // Chosen now: the backup and the write open this phone as listed.
  DeviceRequest requested(*chosen);
  AppResult<BackupView> view = co_await app::backup_view(server->app(), requested, backup_id);
  if (!view) co_return failed(*server, view.error());
  if (view->unchanged) co_return nothing_to_change(*server, udid, "restore");

  // The cleaned id is for showing only. The key and the restore itself use backup_id unchanged,
  // since a cleaned id might no longer match the backup.
  const std::string shown_id = clean_name(backup_id);
  const std::string phone = recorded_phone_name(server->app(), udid);
  // The key joins phone and backup, so udid U1 and backup B7 give "restore|U1|B7"; the same backup
  // on another phone is a separate question.
  ConfirmationRequest request{.key = fmt::format("restore|{}|{}", udid, backup_id),
                              .question = fmt::format("Put backup {} back on {}?", shown_id, quoted_name(phone)),
                              .phone_name = phone,
                              .changes = cleaned(view->diff.lines),
                              .warnings = cleaned(view->notes),
                              .fingerprint = view->fingerprint,
                              .action = fmt::format("put backup {} back", shown_id)};
  ConfirmationAnswer answer = co_await confirm_with_person(server, call, std::move(request));
  if (answer.kind == ConfirmationAnswer::Kind::pass_on) co_return *answer.result;
  if (answer.kind == ConfirmationAnswer::Kind::no)
    co_return answered(*server, declined_result(answer.reason, "restore"));
  if (co_await call_cancelled()) co_return failed(*server, cancelled_before_writing);

  // Ties the restore to the layout the person was shown, as the plan's fingerprint does in
  // apply_plan.
  std::optional<std::string> fingerprint = view->fingerprint;
  // The app:: prefix picks the service function rather than the tool of the same name in app::mcp.
  AppResult<WriteJob> job = co_await app::restore_backup(server->app(), requested, backup_id, std::move(fingerprint));
  if (!job) co_return failed(*server, job.error());
  co_return co_await run_write_task(server, std::move(call), std::move(*job), answer.confirmed_by);
}

}  // namespace app::mcp
