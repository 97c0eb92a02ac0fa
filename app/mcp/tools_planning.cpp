// plan_changes and list_backups: the tools that look but never write.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/mcp/agent_text.h"
#include "app/mcp/layout.h"
#include "app/mcp/plan.h"
#include "app/mcp/tools_writes.h"
#include "app/mcp/write_report.h"
#include "app/mcp/write_task.h"
#include "base/json_read.h"
#include "core/diff.h"

namespace app::mcp {
namespace {

using nlohmann::json;

// Turns the JSON reader's error object into its bare message, the error type that the
// read_arguments callbacks below return, so they can hand it on unchanged.
std::expected<std::string, std::string> text_of(const base::JsonNode& value) {
  auto text = base::read_json_string(value);
  if (!text) return std::unexpected(text.error().message);
  return std::move(*text);
}

// The separator goes before each part but the first: {"a", "b"} with ", " gives "a, b", one part
// stands alone and an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(separator) : "") + parts[i];
  return out;
}

// Names come from the layout and the App Library of one read. plan_changes uses them for the
// layout after the ops too, so they have to cover more than what a page shows now.
DisplayNames names_of(const ReadView& read) {
  std::vector<LibraryName> library;
  for (const LibraryApp& app : read.library) library.push_back({app.id, app.name});
  return display_names(read.layout, library);
}

// One line for the Dock or a page. A folder is shown by its quoted name and the word folder,
// without its contents; a container with no items reads "(empty)", so its line is not left blank
// after the colon.
std::string line_of_items(const std::vector<core::ItemView>& items, const DisplayNames& names) {
  std::vector<std::string> parts;
  for (const core::ItemView& item : items) {
    std::string name = agent_item_name(item, names);
    parts.push_back(item.kind == core::ItemKind::folder ? quoted_name(name) + " folder" : name);
  }
  return parts.empty() ? std::string("(empty)") : join(parts, ", ");
}

// Puts a backup's origin into words for the text answer; the structured answer keeps the stored
// reason and contents as they are.
std::string backup_description(const BackupEntry& entry) {
  // Tested before the reason, because the reason only tells when the backup was saved. If this
  // came later, an entry with reason "before-apply" would be described as a layout to go back to
  // even though its contents are landed_wrongly.
  if (entry.contents == core::BackupContents::landed_wrongly)
    return "what the phone showed after a write went wrong; not a layout the person had, do not offer it as an undo";
  if (entry.reason == "before-apply") return "the layout just before a change";
  if (entry.reason == "before-restore") return "the layout just before a restore";
  // Other reasons are shown as stored with hyphens turned into spaces, so "some-reason" reads
  // "some reason" and a new reason needs no entry here.
  std::string words = entry.reason;
  std::replace(words.begin(), words.end(), '-', ' ');
  return words;
}

}  // namespace

// Server and arguments are taken by value so that they live in the coroutine's frame across each
// co_await. Bad arguments, an unresolved phone or a failed read end the call with an error; ops
// that cannot be applied or that break the rules still give a full answer, flagged as an error and
// without a plan.
ToolTask plan_changes(std::shared_ptr<McpServer> server, json arguments) {
  std::optional<std::string> device, fingerprint;
  std::vector<core::Op> ops;
  // The callback below knows a field by its place in this array: 0 is device, 1 is fingerprint, 2
  // is ops. Reordering the array means changing the tests on `field` too.
  static constexpr ArgumentField fields[] = {{"device"}, {"fingerprint"}, {"ops", true}};
  ToolOutcome<void> read = read_arguments(
      arguments, fields, [&](std::size_t field, const base::JsonNode& value) -> std::expected<void, std::string> {
        if (field == 2) {
          auto parsed = core::parse_ops_from_value(base::json_value_from_node(value));
          if (!parsed) return std::unexpected(parsed.error());
          ops = std::move(*parsed);
          return {};
        }
        auto text = text_of(value);
        if (!text) return std::unexpected(text.error());
        (field == 0 ? device : fingerprint) = std::move(*text);
        return {};
      });
  if (!read) co_return std::unexpected(read.error());
  // An ops array with no elements can parse without error, so it is refused here, before the phone
  // is looked up or read.
  if (ops.empty()) co_return std::unexpected(invalid_arguments("ops is empty: give at least one edit."));

  ToolOutcome<ToolDevice> phone = co_await resolve_device_argument(server, std::move(device));
  if (!phone) co_return std::unexpected(phone.error());
  // A reference into `phone`, which stays in this frame until the coroutine ends; only copies of
  // the udid go into the plan and the answer.
  const std::string& udid = phone->udid;
  // Without a fingerprint the ops are planned on the layout as it is now. The fresh read's
  // fingerprint then takes the argument's place, so the steps below and the plan refer to that one
  // read.
  if (!fingerprint) {
    ToolOutcome<ReadView> fresh = co_await read_and_remember(server, *phone);
    if (!fresh) co_return std::unexpected(fresh.error());
    fingerprint = fresh->fingerprint;
  }
  AppResult<PreviewView> preview = co_await app::plan_ops(server->app(), phone->request, *fingerprint, ops);
  if (!preview) co_return std::unexpected(next_step_for_error(preview.error()));
  // The preview holds the layout after the ops; the device name, the grid and the item names come
  // from the read. Asking by fingerprint lets the remembered read serve, such as the one just
  // taken above, in place of another trip to the phone.
  ToolOutcome<ReadView> seen = co_await read_for_fingerprint(server, *phone, *fingerprint);
  if (!seen) co_return std::unexpected(seen.error());
  const DisplayNames names = names_of(*seen);

  // Set only when all ops apply and validation finds no errors. Whether it is set decides `ok`,
  // the `plan` member, the plan text and the error flag, so these agree with each other.
  std::optional<Plan> plan;
  std::string next_step;
  // Looked at before validation, since there is no finished layout to judge when an op fails. The
  // index counts from 0: "Op 2" is the third op given.
  if (preview->op_error) {
    next_step = fmt::format("Op {} ({}) cannot be applied: fix it (ops count from 0) and call plan_changes again.",
                            preview->op_error->index, preview->op_error->op);
  } else if (!preview->validation.errors.empty()) {
    next_step = "Fix the errors (nothing can be written until then) and call plan_changes again.";
  } else {
    // Warnings do not prevent a plan; they are listed for the person to weigh.
    plan = Plan{.udid = udid,
                .fingerprint = *fingerprint,
                .demo = server->demo(),
                .ops = ops,
                .created_at = server_date(*server)};
    // Sealed last, because the digest is made from the plan as filled in above. A field changed
    // after this line would no longer be the one that was sealed.
    plan->digest = seal_plan(server->seal(), plan_signed_bytes(*plan), server->now_ms());
    // Ops that change nothing still get a sealed plan and `ok` true; only the advice differs.
    next_step = preview->unchanged
                    ? "These ops change nothing; there is nothing to apply."
                    : "Show the person the changes and warnings (preview_layout can draw them) and ask for a clear "
                      "yes. Only then call apply_plan with this plan, unchanged, and user_confirmed: true; the person "
                      "is then asked to confirm once more, by their client or in a dialog on this computer.";
  }

  // The cleaned lines are kept once and used for both the structured answer and the text, where
  // their number is also the change count.
  json changes = json::array();
  for (const std::string& line : preview->diff.lines) changes.push_back(clean_text(line));
  json structured = {{"ok", plan.has_value()},
                     {"device", {{"udid", udid}, {"name", clean_name(seen->device.name)}}},
                     {"changes", changes},
                     {"diff", core::changes_to_json(preview->diff.changes)},
                     {"errors", findings_json(preview->validation.errors)},
                     {"warnings", findings_json(preview->validation.warnings)},
                     {"next_step", next_step}};
  // The answer has either op_error or layout_after, never both. A layout that breaks the rules is
  // still included, so that the agent can see what its ops lead to.
  if (preview->op_error)
    structured["op_error"] = {
        {"index", preview->op_error->index}, {"op", preview->op_error->op}, {"message", preview->op_error->message}};
  else
    structured["layout_after"] = agent_layout_json(preview->layout, seen->grid, names, Detail::summary);
  if (plan) structured["plan"] = plan_json(*plan);

  std::string text;
  // Even when validation fails, the changes and the resulting layout are written out beside the
  // errors. Only an op that cannot be applied leaves nothing but its message.
  if (!preview->op_error) {
    text += fmt::format("Plan for {}: {} change(s); {}.\n", quoted_name(seen->device.name), changes.size(),
                        plan ? "it can be written" : "it breaks Home Screen rules and cannot be written");
    if (!changes.empty()) {
      text += "Changes:\n";
      for (const json& line : changes) text += "  - " + line.get<std::string>() + "\n";
    }
    issue_lines(text, "Errors (must be fixed first)", preview->validation.errors);
    issue_lines(text, "Warnings (show these to the person)", preview->validation.warnings);
    text += "\nLayout after:\n";
    text += "Dock: " + line_of_items(preview->layout.dock, names) + "\n";
    // The text counts pages from 1 for people: pages[0] is "Page 1" here, while the ops call it
    // page 0.
    for (std::size_t p = 0; p < preview->layout.pages.size(); ++p)
      text += fmt::format("Page {}: {}\n", p + 1, line_of_items(preview->layout.pages[p], names));
  } else {
    text += fmt::format("This plan cannot be made: {}\n", clean_text(preview->op_error->message));
  }
  text += "\nNext step: " + next_step + "\n";
  // Escaping inside the JSON's strings leaves the same value, and keeps a
  // name's or id's line breaks, bidi controls and invisible characters from
  // reshaping or hiding in the agent's text.
  if (plan)
    text += "\nPlan (pass to apply_plan exactly as is):\n" + base::json_with_visible_escapes(plan_text(*plan)) + "\n";
  // A refusal is still an answer with text and structure, but with is_error set, so that an agent
  // does not take it for a usable plan.
  co_return ToolAnswer{std::move(text), std::move(structured), !plan.has_value()};
}

// Lists the phone's backups and, when backup_id is given, adds what restoring that one would
// change. Nothing is restored here; the agent is sent to restore_backup for that.
ToolTask list_backups(std::shared_ptr<McpServer> server, json arguments) {
  std::optional<std::string> device, backup_id;
  std::uint64_t limit = 10;
  // As in plan_changes, the callback goes by position: 0 is device, 1 is backup_id, 2 is limit.
  static constexpr ArgumentField fields[] = {{"device"}, {"backup_id"}, {"limit"}};
  ToolOutcome<void> read = read_arguments(
      arguments, fields, [&](std::size_t field, const base::JsonNode& value) -> std::expected<void, std::string> {
        if (field == 2) {
          auto n = base::read_json_u64(value, "u32");
          if (!n) return std::unexpected(n.error().message);
          limit = *n;
          return {};
        }
        auto text = text_of(value);
        if (!text) return std::unexpected(text.error());
        (field == 0 ? device : backup_id) = std::move(*text);
        return {};
      });
  if (!read) co_return std::unexpected(read.error());
  ToolOutcome<ToolDevice> phone = co_await resolve_device_argument(server, std::move(device));
  if (!phone) co_return std::unexpected(phone.error());
  AppResult<std::vector<BackupEntry>> entries = co_await backup_entries(server->app(), phone->request);
  if (!entries) co_return std::unexpected(next_step_for_error(entries.error()));
  const std::size_t total = entries->size();
  // Clamps the limit to at least 1 and at most the number of backups: with 7 saved, 0 shows 1 and
  // 25 shows 7, and with none saved the result is 0. The comparison is made in 64 bits, so the
  // cast only sees a value no larger than `total`.
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(limit, 1), total));

  // Offered as an undo only if the newest backup holds the layout from before a write. If the
  // newest one is of another kind, or cannot be fetched, the undo hint is left out and the listing
  // goes on.
  std::optional<std::string> undo_id;
  if (AppResult<BackupEntry> newest = co_await latest_backup(server->app(), phone->request);
      newest && newest->contents == core::BackupContents::before_write)
    undo_id = newest->id;

  std::string text;
  json listed = json::array();
  if (total == 0) {
    text = "No backups yet. One is saved before every write.\n";
  } else {
    text = fmt::format("{} backup(s), newest first{}:\n", total,
                       shown < total ? fmt::format(" (the {} newest shown)", shown) : "");
    // Takes entries from the front, in the order backup_entries gave them; the heading's "newest
    // first" depends on that order.
    for (std::size_t i = 0; i < shown; ++i) {
      const BackupEntry& entry = (*entries)[i];
      text += fmt::format("  {} ({}, {}): {}\n", entry.id, entry.created_at, backup_description(entry),
                          clean_text(entry.summary));
      listed.push_back({{"id", entry.id},
                        {"created_at", entry.created_at},
                        {"reason", entry.reason},
                        {"contents", std::string(core::to_string(entry.contents))},
                        {"summary", clean_text(entry.summary)}});
    }
  }
  if (undo_id) text += fmt::format("To undo the last write, restore {}: the layout the phone showed just before it.\n", *undo_id);
  // `total` counts all backups, not just those listed: with 14 saved and the default limit,
  // `backups` has 10 entries and `total` is 14.
  json structured = {{"backups", std::move(listed)}, {"total", total}};
  if (undo_id) structured["undo_backup_id"] = *undo_id;

  std::string next_step =
      "To see what restoring a backup would change, call list_backups with its backup_id. To undo the last write, use "
      "undo_backup_id.";
  // The id goes straight to backup_view, so it may name a backup that the limit left out of the
  // list. If the view fails, the whole call answers with that error and the list built so far is
  // dropped.
  if (backup_id) {
    AppResult<BackupView> view = co_await app::backup_view(server->app(), phone->request, *backup_id);
    if (!view) co_return std::unexpected(next_step_for_error(view.error()));
    json restore_changes = json::array();
    for (const std::string& line : view->diff.lines) restore_changes.push_back(clean_text(line));
    // Three cases, because an empty list of lines does not mean there is no change: the layouts
    // are equal, they differ in ways the lines describe, or they differ with no line to show for
    // it.
    if (view->unchanged) {
      text += fmt::format(
          "\nThe phone, read just now, already shows backup {}; restoring it would change nothing and would not be "
          "written.\n",
          *backup_id);
    } else if (!restore_changes.empty()) {
      text += fmt::format("\nRestoring {} would (phone read just now):\n", *backup_id);
      for (const json& line : restore_changes) text += "  - " + line.get<std::string>() + "\n";
    } else {
      text += fmt::format(
          "\nRestoring {} would change the layout in ways that cannot be put in words (for example the order inside a "
          "folder page).\n",
          *backup_id);
    }
    for (const std::string& note : view->notes) text += "Note: " + clean_text(note) + "\n";
    structured["restore_changes"] = std::move(restore_changes);
    structured["restore_unchanged"] = view->unchanged;
    next_step = view->unchanged ? "Nothing to restore: tell the person the phone already shows this backup."
                                : "Show the person what restoring would change. Only if they say yes, call "
                                  "restore_backup with this backup_id and user_confirmed: true; they are then asked to "
                                  "confirm once more.";
  }
  // Set last, since the backup_id branch replaces the general advice with a step for that backup.
  structured["next_step"] = next_step;
  text += "Next step: " + next_step;
  co_return ToolAnswer{std::move(text), std::move(structured)};
}

}  // namespace app::mcp
