// The ten tools: their records as tools/list announces them, and the table
// that ties each name to its handler and record.
#include <nlohmann/json.hpp>

#include <string>

#include "app/mcp/catalogue.h"
#include "app/mcp/tools_internal.h"
#include "app/mcp/tools_preview.h"
#include "app/mcp/tools_writes.h"

namespace app::mcp {
namespace {

using nlohmann::json;

// The descriptions are the agents' manual: their wording carries the rules
// for agents (ask the person first, pass the plan unchanged, report the
// outcome honestly, never retry an unknown write).
constexpr std::string_view list_devices_description =
    R"(Lists the iPhones and iPads this computer can reach (USB or Wi-Fi) with their status: ready, locked, untrusted (the phone does not trust this computer yet: call pair_device), trust_pending (waiting for the person to tap Trust), or error, and what the person should do for each. A phone reached over Wi-Fi may be marked changes_need_cable: it can be read, but writing to it needs the USB cable (changes over Wi-Fi are off unless the person turned them on). Start here. Changes nothing.)";

// The raw string needs no escapes for its quotes, but a closing parenthesis directly followed by a
// plain double quote would end it early. Arguments are named by hand, so renaming detail or
// fingerprint in a record means changing this text too.
constexpr std::string_view read_layout_description =
    R"(Reads the Home Screen of the phone and returns it compactly: the Dock and each page with every item's id, name and kind (apps, folders with their contents, widgets and stacks with sizes, web clips), free cells per page, the grid size, the App Library count, warnings, and the fingerprint to pass to plan_changes. detail "full" adds estimated grid positions (reads carry only order) and lists the App Library apps (needed for bring_from_library). Use the ids exactly as given in ops; pages and positions in ops count from 0, so Page 1 is page 0. Also reports the last write made through this server, if any. Changes nothing on the phone. Read again after every write before planning more.)";

// The order it teaches is read_layout, plan_changes, the person's yes, then apply_plan, with the
// fingerprint tying the plan to the read. stale_plan is plain text here and has to match the error
// code the agent gets.
constexpr std::string_view plan_changes_description =
    R"(Checks a list of edits (ops) against the phone's current layout and returns: whether they can be written, rule errors and warnings in plain words (e.g. a widget left out cannot be put back), the changes as sentences and as structure, the resulting layout, and a plan object for apply_plan. Writes nothing. Pass the fingerprint from read_layout so the plan is made against the layout you looked at; if the phone changed since, you get stale_plan: read again. Show the person the changes and warnings, and get their yes, before apply_plan. Prefer small, reviewable batches (one idea per plan). Limits: widgets cannot be created, web clips and Safari web apps cannot be removed, and hidden pages and gaps between icons are invisible to reads.)";

constexpr std::string_view preview_layout_description =
    R"(Draws the Home Screen as a PNG image (pages, widgets, folders, Dock; changed items ringed in yellow) plus a row-by-row text grid, so you or the person can see it. Pass a plan from plan_changes (or ops with a fingerprint) to draw the layout as it would be after the change; pass nothing to draw it as it is now. Positions are estimated from the order items are stored in. Changes nothing.)";

// The times (60 minutes, a minute, 5-20 seconds, about 60) are plain words, not built from
// constants, so a changed time limit has to be changed here by hand. The same goes for the outcome
// names the agent looks for in the report. write_status is named because a write outlives a call
// that timed out.
constexpr std::string_view apply_plan_description =
    R"(Writes a plan from plan_changes to the real iPhone or iPad. This changes the person's phone. Call it only after you showed the person the changes and warnings and they explicitly said yes in this conversation, and set user_confirmed to true only then. Pass the plan object exactly as plan_changes returned it; it cannot be edited and expires after 60 minutes. The phone is read again first; if that shows nothing would change, nothing is written and nobody is asked. Otherwise the person confirms the changes themselves: in your client when it can ask, otherwise in a Plinkora dialog on this computer (Cancel or no answer within a minute means no). If neither can be shown, nothing is written. Every write saves a backup, writes, reads the phone back, and puts the old layout back if the change did not land; it is expected to take 5-20 seconds and the write itself is bounded at about 60, plus the time the person takes to confirm. Report the outcome honestly: only "verified" means the phone shows the new layout; every other outcome comes with next_step: follow it, and never retry an "unknown" or "rollback_failed" write. If this call times out or is cancelled, the write still finishes: call write_status. Off unless the server was started with --allow-apply.)";

// Two ids are easy to mix up: backup_id is what the agent sends and undo_backup_id is what it gets
// back; the second is passed on as backup_id to undo the last write.
constexpr std::string_view list_backups_description =
    R"(Lists the backups Plinkora saved before each write to this phone (each is the layout the phone showed just before a write), newest first, with when and why each was made, and undo_backup_id: the one that undoes the last write. With backup_id, also reads the phone now and says what restoring that backup would change; show that to the person before restore_backup. Changes nothing.)";

constexpr std::string_view restore_backup_description =
    R"(Writes a backup from list_backups back to the real iPhone or iPad, with the same safety steps as apply_plan (a new backup first, read back, roll back if it did not land). This changes the person's phone: first show them what it would change (list_backups with backup_id) and get their explicit yes; set user_confirmed to true only then. The phone is read again and, unless it already shows the backup (then nothing is written), the person confirms the changes themselves, as for apply_plan; it is refused if the phone changes before it is written. To undo a write, use the backup_id its report names. Apps no longer installed and widgets no longer on the phone are left out and listed in notes. Report the outcome honestly, as for apply_plan. Off unless the server was started with --allow-apply.)";

constexpr std::string_view write_status_description =
    R"(Reports the write running now or the last one made through this server to this phone: its steps so far, and when finished, its full outcome. Use it when apply_plan or restore_backup timed out or was cancelled: the write runs to its end regardless. Also says when an earlier write's result is unknown and must be resolved first. Changes nothing.)";

constexpr std::string_view resolve_unknown_write_description =
    R"(After a write ended "unknown" or "rollback_failed", or a write was refused because an earlier one is unfinished: reads the phone, says whether it shows the layout from before that write, the planned one, or something else, and clears the record that blocks further writes. It writes nothing to the phone. Ask the person to make sure the phone is connected and unlocked first.)";

// The call does not wait for the person, so "waiting" is a normal answer, and the agent has to go
// on asking list_devices until the status is ready.
constexpr std::string_view pair_device_description =
    R"(For a device list_devices shows as untrusted: asks it to trust this computer (“Trust This Computer?”), over a USB cable, and says what the person must do on the phone: unlock it, tap Trust, enter their passcode. It returns at once (status waiting) or, if the phone already trusts this computer, trusted; then call list_devices until the status is ready. It does not read or change the Home Screen; it adds a pairing record on this computer once the person taps Trust. The person never needs to open another app or Terminal for this.)";

// What a tool does to the world, from which tool() derives its hints. harmless is for a tool that
// is not read-only yet leaves the Home Screen alone: resolve_unknown_write clears a record and
// pair_device adds one on this computer.
enum class Writes { read_only, destructive, harmless };

// Makes one entry of tools/list. The two schemas are taken by value so that they can be moved into
// the record instead of copied again.
json tool(std::string_view name, std::string_view title, std::string_view description, json input, json output,
          Writes writes, bool idempotent) {
  // In nlohmann::json a braced list whose elements are all pairs starting with a string becomes an
  // object, not an array; the nested braces here rely on that. openWorldHint is written out
  // because MCP assumes true when it is missing.
  json annotations = {{"title", std::string(title)},
                      {"readOnlyHint", writes == Writes::read_only},
                      {"idempotentHint", idempotent},
                      {"openWorldHint", false}};
  // MCP gives this hint a meaning only for tools that are not read-only and takes a missing one as
  // true, so a harmless tool has to say false. pair_device thus gets false for both hints, while
  // read_layout has no destructiveHint at all.
  if (writes != Writes::read_only) annotations["destructiveHint"] = writes == Writes::destructive;
  json record = {{"name", std::string(name)},
                 {"title", std::string(title)},
                 {"description", std::string(description)},
                 {"inputSchema", std::move(input)},
                 {"outputSchema", std::move(output)},
                 {"annotations", std::move(annotations)}};
  // Set for destructive tools alone, which in the table are apply_plan and restore_backup; the
  // other records have no _meta key.
  if (writes == Writes::destructive) record["_meta"] = {{"anthropic/requiresUserInteraction", true}};
  return record;
}

// The description goes on the list's own schema, not on its text items, so it explains the list as
// a whole.
json text_list(std::string_view description) {
  json schema = list_of(text_schema());
  schema["description"] = std::string(description);
  return schema;
}

// The five status values are the ones list_devices_description explains, so a new status needs
// both a value here and words there.
json list_devices_record() {
  json device_item = object_with({{"udid", text_schema()},
                                  {"name", text_schema()},
                                  {"model", text_schema()},
                                  {"ios", text_schema()},
                                  {"class", text_schema()},
                                  {"transport", enum_schema({"usb", "network"})},
                                  {"status", enum_schema({"ready", "locked", "untrusted", "trust_pending", "error"})},
                                  {"writing", boolean_schema("A write to this device is running; it is not "
                                                             "contacted until it ends.")},
                                  {"next_step", string_property("What the person should do, when the device is "
                                                                "not ready.")}});
  // Two plain strings in braces become a JSON array, since neither is itself a pair. Fields not
  // named here may be missing, such as next_step for a device that is ready.
  device_item["required"] = {"udid", "status"};

  // The tool takes no arguments, and json::object() says so with an empty object; for a json
  // value, bare empty braces would mean null.
  return tool("list_devices", "List connected iPhones and iPads", list_devices_description,
              object_schema(json::object()),
              output_schema({{"devices", list_of(std::move(device_item))}, {"next_step", text_schema()}}),
              Writes::read_only, true);
}

json read_layout_record() {
  const json device = device_argument();
  json detail = enum_schema({"summary", "full"}, "summary (default) or full.");
  // The default is stated twice, here as a schema keyword and in the description in words, so both
  // have to change together. The keyword is a hint and fills nothing in by itself.
  detail["default"] = "summary";
  json grid = object_with({{"columns", integer_schema()},
                           {"rows", integer_schema()},
                           {"dock_max", integer_schema()},
                           {"folder_columns", integer_schema()},
                           {"folder_rows", integer_schema()},
                           {"fallback", text_schema()}});
  json library = object_with(
      {{"count", integer_schema()}, {"apps", list_of(object_with({{"id", text_schema()}, {"name", text_schema()}}))}});

  // No input is named as required, so a call without arguments fits the schema. last_write is
  // declared as an object without its fields, so new fields in it need no change here.
  return tool(
      "read_layout", "Read the Home Screen", read_layout_description,
      object_schema({{"device", device}, {"detail", std::move(detail)}}),
      output_schema({{"device", device_schema()},
                     {"fingerprint", string_property("Identifies this read; pass it to plan_changes.")},
                     {"grid", std::move(grid)},
                     {"layout", layout_schema("The Home Screen as read.")},
                     {"app_library", std::move(library)},
                     {"warnings", findings_schema("Things to know before changing anything (hidden pages, gaps, "
                                                  "widget stacks).")},
                     {"last_write",
                      {{"type", "object"},
                       {"description", "The last write made through this server to this device, if any."}}}}),
      Writes::read_only, true);
}

json plan_changes_record() {
  const json device = device_argument();
  // A single object is enough because it describes the first op that could not be applied. Its
  // index counts from 0, so index 2 means the third op in the list.
  json op_error = object_with({{"index", integer_schema()}, {"op", text_schema()}, {"message", text_schema()}});
  op_error["description"] = "The first op that could not be applied (index from 0).";
  json diff = list_of({{"type", "object"}});
  diff["description"] = "The same changes as structured records.";

  // Of the inputs, ops alone is required. ok depends on the errors and not on the warnings, so a
  // plan with warnings can still be written and the person has to judge them. Pages count from 1
  // in changes but from 0 in ops: "Page 3" in a sentence is page 2 in an op.
  return tool(
      "plan_changes", "Check planned Home Screen changes", plan_changes_description,
      object_schema({{"device", device},
                     {"fingerprint", string_property("The fingerprint from read_layout. When left out, the phone is "
                                                     "read now.")},
                     {"ops", ops_schema()}},
                    {"ops"}),
      output_schema({{"ok", boolean_schema("True when the plan can be written (no rule errors).")},
                     {"device", device_schema()},
                     {"changes", text_list("What the plan changes, in sentences, pages counted from 1.")},
                     {"diff", std::move(diff)},
                     {"errors", findings_schema("Rule errors; nothing can be written until they are fixed.")},
                     {"warnings", findings_schema("What the write may lose or cannot do; show them to the person.")},
                     {"op_error", std::move(op_error)},
                     {"layout_after", layout_schema("The Home Screen as it would be.")},
                     {"plan", plan_schema()},
                     {"next_step", text_schema()}}),
      Writes::read_only, true);
}

json preview_layout_record() {
  const json device = device_argument();
  // Page 0 here is the Page 1 that the sentences speak of, and the minimum rules out negative
  // numbers. That leaving it out draws every page is said in words alone, without a default
  // keyword.
  json page = {{"type", "integer"}, {"minimum", 0}, {"description", "Only this page (from 0). Default: every page."}};

  // showing tells the agent whether it sees the phone as it is or a plan's result, so that a
  // planned layout is not reported as already written.
  return tool(
      "preview_layout", "Draw the Home Screen", preview_layout_description,
      object_schema({{"device", device},
                     {"plan", plan_schema()},
                     {"ops", ops_schema()},
                     {"fingerprint", string_property("With ops: the read they were made against.")},
                     {"page", std::move(page)}}),
      output_schema(
          {{"device", device_schema()},
           {"showing", enum_schema({"current", "planned"})},
           {"image",
            object_with({{"width", integer_schema()}, {"height", integer_schema()}, {"mime_type", text_schema()}})},
           {"grid_text", string_property("The same layout as text, row by row.")},
           {"changes", list_of(text_schema())}}),
      Writes::read_only, true);
}

// Unlike restore_backup it has no device property: the agent passes the plan and the confirmation,
// and both are required. A call without user_confirmed therefore breaks the schema instead of
// counting as a yes. The final false becomes idempotentHint, which tells clients that repeating
// the call may have a further effect.
json apply_plan_record() {
  return tool("apply_plan", "Write a plan to the phone", apply_plan_description,
              object_schema({{"plan", plan_schema()},
                             {"user_confirmed", boolean_schema("True only if the person explicitly agreed to "
                                                               "these exact changes in this conversation.")}},
                            {"plan", "user_confirmed"}),
              output_schema(write_report_properties()), Writes::destructive, false);
}

// One tool serves two uses: without backup_id it lists backups, and with it the phone is read as
// well and the two restore_ fields say what would change.
json list_backups_record() {
  const json device = device_argument();
  json contents = enum_schema({"before_write", "landed_wrongly", "other"},
                              "before_write: the layout the phone showed just before a write. landed_wrongly: what a "
                              "failed write left (only in lists from older versions); never offer it as an undo.");
  // The smallest limit is 1, so 0 cannot be used to ask for all backups. The 10 stands in the
  // description only and has to match what the handler uses when no limit is given.
  json limit = {
      {"type", "integer"}, {"minimum", 1}, {"description", "How many backups to list, newest first (default 10)."}};

  return tool(
      "list_backups", "List Home Screen backups", list_backups_description,
      object_schema({{"device", device},
                     {"backup_id", string_property("A backup id, to see what restoring it would change.")},
                     {"limit", std::move(limit)}}),
      output_schema({{"backups", list_of(object_with({{"id", text_schema()},
                                                      {"created_at", text_schema()},
                                                      {"reason", text_schema()},
                                                      {"contents", std::move(contents)},
                                                      {"summary", text_schema()}}))},
                     {"total", integer_schema()},
                     {"undo_backup_id",
                      string_property("The backup that undoes the last write: the layout from just before it.")},
                     {"restore_changes",
                      text_list("With backup_id: what restoring it would change on the phone, read just now.")},
                     {"restore_unchanged",
                      boolean_schema("With backup_id: the phone already shows it; restoring would write nothing.")},
                     {"next_step", text_schema()}}),
      Writes::read_only, true);
}

// device may be left out, but backup_id and user_confirmed may not. The confirmation is worded for
// this backup, so a yes given to an earlier plan does not cover it. The output has the same
// properties as apply_plan's, so both reports read alike.
json restore_backup_record() {
  const json device = device_argument();
  return tool(
      "restore_backup", "Put a backup back on the phone", restore_backup_description,
      object_schema({{"device", device},
                     {"backup_id", string_property("The backup's id from list_backups.")},
                     {"user_confirmed", boolean_schema("True only if the person explicitly agreed to restoring this "
                                                       "backup in this conversation.")}},
                    {"backup_id", "user_confirmed"}),
      output_schema(write_report_properties()), Writes::destructive, false);
}

json write_status_record() {
  const json device = device_argument();
  // What is the whole output of apply_plan and restore_backup is nested here as one object, so a
  // field added to write_report_properties() shows up in all three tools.
  json report = object_with(write_report_properties());
  report["description"] = "The finished write's outcome, as apply_plan returns it.";

  // unfinished_write is separate from state because a write can have finished and still have an
  // unknown result, which has to be resolved before the next one.
  return tool(
      "write_status", "Check a write's progress or result", write_status_description,
      object_schema({{"device", device}}),
      output_schema({{"udid", text_schema()},
                     {"state", enum_schema({"running", "finished", "none"})},
                     {"kind", text_schema()},
                     {"started_at", text_schema()},
                     {"finished_at", text_schema()},
                     {"steps", steps_schema()},
                     {"report", std::move(report)},
                     {"unfinished_write",
                      boolean_schema("True when a write's result is unknown and must be resolved with "
                                     "resolve_unknown_write before writing again. False after a write the phone "
                                     "ignored: the next write checks it.")},
                     {"confirmed_by", enum_schema({"client", "dialog", "agent"})},
                     {"next_step", text_schema()}}),
      Writes::read_only, true);
}

// Not read_only, although it writes nothing to the phone: it clears the record that blocks further
// writes, and a client should know that something changes.
json resolve_unknown_write_record() {
  const json device = device_argument();
  // If the earlier write was to move an app from Page 1 to Page 2, "before" means the phone still
  // shows it on Page 1, "target" that it is on Page 2 as planned, and "other" that the layout
  // matches neither.
  return tool(
      "resolve_unknown_write", "Settle a write whose result is unknown", resolve_unknown_write_description,
      object_schema({{"device", device}}),
      output_schema({{"state", enum_schema({"nothing_pending", "before", "target", "other"},
                                           "before: the earlier write did not take effect. target: it did. other: "
                                           "the phone shows neither; look at it and consider restore_backup.")},
                     {"advice", text_schema()},
                     {"backup_id", string_property("The backup saved before that write.")},
                     {"next_step", text_schema()}}),
      Writes::harmless, true);
}

// Marked harmless because the Home Screen stays as it is, but not read_only, since a pairing
// record is added on this computer once the person taps Trust.
json pair_device_record() {
  const json device = device_argument();
  return tool("pair_device", "Ask a phone to trust this computer", pair_device_description,
              object_schema({{"device", device}}),
              output_schema({{"udid", text_schema()},
                             {"status", enum_schema({"waiting", "trusted"},
                                                    "waiting: the phone asks the person; trusted: nothing "
                                                    "more to do.")},
                             {"next_step", text_schema()}}),
              Writes::harmless, true);
}

// One row per tool, in tools/list order: the name, the handler that answers
// it and its record. The dispatcher and the list both read this table.
constexpr ToolRow rows[] = {
    {.name = "list_devices", .answer = list_devices, .record = list_devices_record},
    {.name = "read_layout", .answer = read_layout, .record = read_layout_record},
    {.name = "plan_changes", .answer = plan_changes, .record = plan_changes_record},
    {.name = "preview_layout", .answer = preview_layout, .record = preview_layout_record},
    {.name = "apply_plan", .result = apply_plan, .record = apply_plan_record},
    {.name = "list_backups", .answer = list_backups, .record = list_backups_record},
    {.name = "restore_backup", .result = restore_backup, .record = restore_backup_record},
    {.name = "write_status", .answer = write_status, .record = write_status_record},
    {.name = "resolve_unknown_write", .answer = resolve_unknown_write, .record = resolve_unknown_write_record},
    {.name = "pair_device", .answer = pair_device, .record = pair_device_record},
};

}  // namespace

// The span views a static table, so it stays valid for the life of the program. apply_plan and
// restore_backup are entered under result and the other eight tools under answer, so a caller has
// to tell the two kinds of row apart.
std::span<const ToolRow> tool_rows() { return rows; }

// Compares whole names, case included, and the first match wins, so names in the table must stay
// distinct. An unknown name gives null, which the caller has to check; otherwise the pointer leads
// into the static table and must not be freed.
const ToolRow* find_tool(std::string_view name) {
  for (const ToolRow& row : rows)
    if (row.name == name) return &row;
  return nullptr;
}

// Calls each row's record function anew and gives the caller its own array, so changes made to it
// do not reach the table.
json build_tool_list() {
  json tools = json::array();
  // The array keeps the table's order, while the keys inside each record come out sorted, because
  // nlohmann::json keeps objects in a std::map by default.
  for (const ToolRow& row : rows) tools.push_back(row.record());
  return tools;
}

}  // namespace app::mcp
