// The JSON Schema pieces that several tool records share.
#include <nlohmann/json.hpp>

#include <string>

#include "app/mcp/catalogue.h"

namespace app::mcp {
namespace {

using nlohmann::json;

// An empty description means none: the key is left out, so a defaulted argument can be passed
// straight through. The schema is taken by value and handed back, which leaves the caller's copy
// as it was.
json with_description(json schema, std::string_view description) {
  if (!description.empty()) schema["description"] = std::string(description);
  return schema;
}

json minimum_zero(std::string_view description = {}) {
  json schema = {{"type", "integer"}, {"minimum", 0}};
  return with_description(std::move(schema), description);
}

// Builds one edit as a closed object. The op member is pinned to a single word by an enum, which
// is how the alternatives in ops_schema are told apart, and it replaces an op entry already in
// members. op is required in each edit; the last argument names the others, so add_page, which
// passes an empty list, needs op alone.
json op_schema(std::string_view name, std::string_view description, json members,
               std::initializer_list<std::string_view> required) {
  members["op"] = enum_schema({name});
  json req = json::array({"op"});
  for (std::string_view r : required) req.push_back(std::string(r));
  return {{"type", "object"},
          {"description", std::string(description)},
          {"properties", std::move(members)},
          {"required", std::move(req)},
          {"additionalProperties", false}};
}

}  // namespace

json text_schema() { return {{"type", "string"}}; }

json string_property(std::string_view description) { return with_description(text_schema(), description); }

json integer_schema() { return {{"type", "integer"}}; }

json boolean_schema(std::string_view description) { return with_description({{"type", "boolean"}}, description); }

json enum_schema(std::initializer_list<std::string_view> words, std::string_view description) {
  json list = json::array();
  for (std::string_view w : words) list.push_back(std::string(w));
  return with_description({{"type", "string"}, {"enum", std::move(list)}}, description);
}

// Sets no minimum, so an empty list is valid. ops_schema writes its lists out by hand where at
// least one entry is needed.
json list_of(json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

// An open object: no member is required and unknown ones are accepted. object_schema is the closed
// counterpart, which refuses members it does not list.
json object_with(json properties) { return {{"type", "object"}, {"properties", std::move(properties)}}; }

json object_schema(json properties, std::initializer_list<std::string_view> required) {
  // A default-built json is null, which is not a valid value for properties; an empty object says
  // that there are no members.
  if (properties.is_null()) properties = json::object();
  json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  // The key is written only when it names something; without it the schema accepts an empty
  // object.
  if (required.size() > 0) {
    json list = json::array();
    for (std::string_view r : required) list.push_back(std::string(r));
    schema["required"] = std::move(list);
  }
  return schema;
}

// Adds demo and error to the members of a result, replacing members of the same name. Neither is
// listed as required and the object stays open, so one schema covers both outcomes: a success may
// omit error, and a failure may omit the tool's own members. Inside error, all four members are
// required.
json output_schema(json properties) {
  if (properties.is_null()) properties = json::object();
  properties["demo"] = boolean_schema("True when this is the pretend phone of --demo: made-up data, no real phone.");
  properties["error"] = {
      {"type", "object"},
      {"description",
       "Present only when the call failed (isError). Nothing was written unless the outcome says otherwise."},
      {"properties",
       {{"code", string_property("Stable code, e.g. apply_disabled, stale_plan, locked, busy, plan_invalid, "
                                 "invalid_arguments.")},
        {"message", string_property("What happened, in plain words.")},
        {"retryable", boolean_schema("True when the same call may succeed after next_step is done.")},
        {"next_step", string_property("What to do or tell the person next.")}}},
      {"required", {"code", "message", "retryable", "next_step"}}};
  return {{"type", "object"}, {"properties", std::move(properties)}};
}

json device_argument() {
  return string_property(
      "The device's UDID from list_devices. Leave it out when only one iPhone or iPad is connected.");
}

// Each finding is an open object with no required members, so one that concerns no particular item
// can leave item out. The description is written even when it is empty, unlike in
// with_description.
json findings_schema(std::string_view description) {
  json item = object_with({{"code", text_schema()},
                           {"severity", enum_schema({"error", "warning"})},
                           {"message", text_schema()},
                           {"item", text_schema()}});
  json schema = list_of(std::move(item));
  schema["description"] = std::string(description);
  return schema;
}

// Offers three closed alternatives, told apart by the fixed word in their "in" member. The page
// member differs between them: with "page" it is required and names the page, with "folder" it is
// optional and counts pages inside the folder, and the Dock form does not accept it at all.
json location_schema(std::string_view description) {
  const json index = minimum_zero("Position counted from 0. Leave out to add at the end.");
  auto place = [](json properties, std::initializer_list<std::string_view> required) {
    json list = json::array();
    for (std::string_view r : required) list.push_back(std::string(r));
    return json{{"type", "object"},
                {"properties", std::move(properties)},
                {"required", std::move(list)},
                {"additionalProperties", false}};
  };
  json any = json::array();
  any.push_back(place({{"in", enum_schema({"dock"})}, {"index", index}}, {"in"}));
  any.push_back(place({{"in", enum_schema({"page"})}, {"page", minimum_zero()}, {"index", index}}, {"in", "page"}));
  any.push_back(place({{"in", enum_schema({"folder"})},
                       {"folder", string_property("The folder's id, e.g. folder:Work.")},
                       {"page", minimum_zero("Folder page, from 0 (default 0).")},
                       {"index", index}},
                      {"in", "folder"}));
  // The description sits beside anyOf, so it applies to all three forms. The schema sets no upper
  // limit on page, so the text explains it: with 3 pages, 0 to 2 exist and 3 adds a new one.
  return {{"description", std::string(description) +
                              ". Pages, positions and folder pages count from 0. A page number equal to the number "
                              "of pages adds a new page at the end."},
          {"anyOf", std::move(any)}};
}

json ops_schema() {
  const json item_id = string_property("Item id.");
  const json widget_id = string_property("Widget or stack id.");
  const json items = {
      {"type", "array"}, {"items", text_schema()}, {"minItems", 1}, {"description", "Item ids, in order."}};
  json ops = json::array();
  ops.push_back(op_schema("move", "Move any item: between pages, to or from the Dock, into or out of a folder.",
                          {{"item", item_id}, {"to", location_schema("Where to put it")}}, {"item", "to"}));
  // The location piece is reused whole, so its folder form is still among the alternatives; the
  // limit to the Dock or a page is carried by the description alone.
  ops.push_back(op_schema("create_folder",
                          "Make a folder from these items (taken from wherever they are) and place it. Its id "
                          "becomes folder:<name>.",
                          {{"name", string_property("Folder name.")},
                           {"items", items},
                           {"at", location_schema("Where to place the folder (the Dock or a page, not a folder)")}},
                          {"name", "items", "at"}));
  // Later edits in the same list go on using the old id: after folder:Work is renamed to Jobs, it
  // is still addressed as folder:Work until the layout is read again.
  ops.push_back(op_schema("rename_folder", "Rename a folder. Its id stays the same until the next read.",
                          {{"folder", string_property("Folder id.")}, {"name", string_property("New name.")}},
                          {"folder", "name"}));
  ops.push_back(op_schema("dissolve_folder", "Replace a folder by its contents, in order, where the folder was.",
                          {{"folder", string_property("Folder id.")}}, {"folder"}));
  // Nothing besides op is required, so an edit without at is valid and means the end.
  ops.push_back(op_schema("add_page",
                          "Insert an empty page (default: after the last page). Empty pages are dropped when "
                          "written, so fill it.",
                          {{"at", minimum_zero()}}, {}));
  ops.push_back(op_schema("remove_page", "Remove a page that is already empty.", {{"page", minimum_zero()}},
                          {"page"}));
  ops.push_back(op_schema("move_page", "Move a whole page to another position.",
                          {{"from", minimum_zero()}, {"to", minimum_zero()}}, {"from", "to"}));
  ops.push_back(op_schema("send_to_library",
                          "Take an app off the Home Screen. It stays installed, in the App Library. Not for web "
                          "clips or Safari web apps.",
                          {{"app", string_property("App id.")}}, {"app"}));
  ops.push_back(op_schema(
      "bring_from_library", "Place an installed app that is only in the App Library.",
      {{"app", string_property("Bundle id from the App Library list (read_layout with detail full).")},
       {"to", location_schema("Where to put it")}},
      {"app", "to"}));
  ops.push_back(op_schema("resize_widget",
                          "Change a widget's size. Unverified on devices: the phone may not honour it.",
                          {{"widget", widget_id}, {"size", enum_schema({"small", "medium", "large", "extraLarge"})}},
                          {"widget", "size"}));
  ops.push_back(op_schema("remove_widget",
                          "Remove a widget or stack. Writes cannot create widgets, so it cannot be put back except "
                          "by restoring a backup made before.",
                          {{"widget", widget_id}}, {"widget"}));
  // Order matters because positions refer to the layout left by earlier steps. On a page holding
  // A, B and C, moving A to index 2 first takes it out, leaving B and C, so index 2 is the end and
  // the result is B, C, A. The double braces round anyOf make the library build an object; a
  // single pair would give a two-element array.
  return {{"type", "array"},
          {"minItems", 1},
          {"description",
           "Edits, applied in order; each sees the result of the ones before it. An item is taken out of its old "
           "place before its destination is worked out, so positions refer to the layout without it."},
          {"items", {{"anyOf", std::move(ops)}}}};
}

// All seven members are required, since the plan has to come back whole. The edits are typed as
// plain objects, not checked against ops_schema again, and unknown members pass, so the schema
// tests only the outline. A new member has to be added to both properties and required.
json plan_schema() {
  return {{"type", "object"},
          {"description",
           "The plan object exactly as plan_changes returned it. It cannot be edited (the digest would not match) "
           "and expires after 60 minutes or when this server restarts."},
          {"properties",
           {{"plinkora_plan", integer_schema()},
            {"udid", text_schema()},
            {"fingerprint", text_schema()},
            {"demo", boolean_schema()},
            {"ops", list_of({{"type", "object"}})},
            {"created_at", text_schema()},
            {"digest", text_schema()}}},
          {"required", {"plinkora_plan", "udid", "fingerprint", "demo", "ops", "created_at", "digest"}}};
}

json steps_schema() {
  return list_of(object_with({{"name", text_schema()},
                              {"label", text_schema()},
                              {"ok", boolean_schema()},
                              {"ms", integer_schema()},
                              {"detail", text_schema()}}));
}

json device_schema() {
  return object_with({{"udid", text_schema()},
                      {"name", text_schema()},
                      {"model", text_schema()},
                      {"ios", text_schema()},
                      {"class", text_schema()},
                      {"lock_state", text_schema()}});
}

// Only id and name are required, and a missing kind has to be read as an app. Folder contents are
// typed as lists of plain objects: they are items again, and calling item_schema for them here
// would recurse without end.
json item_schema() {
  return {{"type", "object"},
          {"description",
           "An item: id (use it in ops), name, kind (absent for apps; folder, widget, stack, web_clip, unknown), "
           "size (widgets), pages (folder contents, each a list of items), at (detail full: estimated row and col "
           "from 1, w and h in cells), bundle_id (detail full, widgets)."},
          {"properties",
           {{"id", text_schema()},
            {"name", text_schema()},
            {"kind", text_schema()},
            {"size", text_schema()},
            {"pages", list_of(list_of({{"type", "object"}}))},
            {"at", {{"type", "object"}}},
            {"bundle_id", text_schema()}}},
          {"required", {"id", "name"}}};
}

// The Dock is a plain list of items, while each page is an object, because it carries its own
// number and fit details. free_cells and does_not_fit may be missing; a missing free_cells means a
// widget of unknown size, not a full page.
json layout_schema(std::string_view description) {
  json page = {{"type", "object"},
               {"properties",
                {{"page", with_description(integer_schema(), "Page number as used in ops (from 0).")},
                 {"free_cells",
                  with_description(integer_schema(), "Grid cells left (absent when a widget's size is unknown).")},
                 {"items", list_of(item_schema())},
                 {"does_not_fit", list_of(text_schema())}}},
               {"required", {"page", "items"}}};
  return {{"type", "object"},
          {"description", std::string(description)},
          {"properties", {{"dock", list_of(item_schema())}, {"pages", list_of(std::move(page))}}}};
}

// Returns the bare members, not a finished schema, so they still have to be placed under
// properties, as output_schema does with its argument. Nothing here is marked required. The
// outcome words are explained one by one in the text beside them, so the two must change together;
// ok is described as true for just two of the eight.
json write_report_properties() {
  auto text_list = [](std::string_view description) {
    json schema = list_of(text_schema());
    if (!description.empty()) schema["description"] = std::string(description);
    return schema;
  };
  json refusal = {{"type", "object"}, {"description", "Why nothing was written, when outcome is refused."}};
  return {
      {"outcome",
       enum_schema({"verified", "no_changes", "ignored_write", "rolled_back", "rollback_failed", "unknown", "refused",
                    "declined"},
                   "verified: the phone was read back and shows the change. no_changes: the phone already showed "
                   "it; nothing was written and nobody was asked. ignored_write: the phone kept its old layout "
                   "(possibly locked); nothing to undo. rolled_back: it landed wrongly and the old layout was put "
                   "back and checked. rollback_failed: it landed wrongly and putting the old layout back was not "
                   "confirmed. unknown: sent but could not be read back. refused: nothing was written (see "
                   "refusal). declined: the person said no; nothing was written.")},
      {"ok", boolean_schema("True only for verified and no_changes.")},
      {"kind", enum_schema({"apply", "restore"})},
      {"udid", text_schema()},
      {"summary", string_property("The outcome in one sentence, to tell the person.")},
      {"next_step", text_schema()},
      {"changes", text_list("What the write changes, in sentences.")},
      {"landed_differences", text_list("After a wrong landing: how the phone differed from the plan.")},
      {"notes", text_list("")},
      {"refusal", std::move(refusal)},
      {"validation_errors", findings_schema("Rules the changes break, when refused for that reason.")},
      {"backup_id",
       string_property("The backup of the layout the phone showed just before this write. To undo this write, or "
                       "after rolled_back, rollback_failed or unknown, this is the backup to restore (not whichever "
                       "is newest).")},
      {"confirmed_by",
       enum_schema({"client", "dialog", "agent"},
                   "Who said yes: the person in the client, the person in Plinkora's dialog on this computer, or only the "
                   "agent (server started with --allow-apply-without-confirmation).")},
      {"advice", string_property("The engine's own advice.")},
      {"steps", steps_schema()},
      {"total_ms", integer_schema()}};
}

}  // namespace app::mcp
