/*
 * Turns the app's view structs into ordered JSON trees and, through write_view, into text in a
 * chosen style. Members come out in the order they are assigned, so moving an assignment changes
 * the bytes. Small helpers build places, items and steps, and the larger views nest their results.
 * An absent optional is left out rather than written as null. Views such as the read, preview and
 * report finish with make_text_valid over the whole tree, which also repairs text the nested
 * helpers added unchecked.
 */
#include "app/views.h"

#include <nlohmann/json.hpp>

#include <variant>

#include "app/step_labels.h"
#include "base/overloaded.h"
#include "base/text.h"
#include "core/pending_write.h"

namespace app {

namespace {

using Json = nlohmann::ordered_json;

// An object with room for its fields: an ordered object is a vector of
// pairs whose keys are const, so each time it grows it copies every field
// it holds, values and all (the read's layout and library included).
Json object_with_room(std::size_t fields) {
  // The value must already be an object here, since get_ref throws when the stored type differs.
  // The count is only a reservation: too small a number costs a regrowth, not a wrong result.
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(fields);
  return out;
}

// An empty list gives [], not null, because the value starts as an array.
Json texts(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const std::string& text : list) out.push_back(text);
  return out;
}

// `in` tells a reader which other members to expect, and the folder alternative needs all four
// places. A page place with page 1 and index 3 becomes {"in":"page","page":1,"index":3}. A new
// alternative of core::Place needs its own lambda, or the visit does not compile.
Json place_json(const core::Place& place) {
  Json out = object_with_room(4);
  std::visit(base::Overloaded{
                 [&](const core::DockPlace& p) {
                   out["in"] = "dock";
                   out["index"] = p.index;
                 },
                 [&](const core::PagePlace& p) {
                   out["in"] = "page";
                   out["page"] = p.page;
                   out["index"] = p.index;
                 },
                 [&](const core::FolderPlace& p) {
                   out["in"] = "folder";
                   out["folder"] = p.folder;
                   out["page"] = p.page;
                   out["index"] = p.index;
                 },
             },
             place);
  return out;
}

Json host_json(const core::HostApp& host) {
  Json out = Json::object();
  out["bundle_id"] = host.bundle_id;
  if (host.name) out["name"] = *host.name;
  return out;
}

// Declared ahead because item_json and item_pages_json call each other: an item can hold pages of
// items.
Json item_json(const core::ItemView& item);

Json item_pages_json(const std::vector<std::vector<core::ItemView>>& pages) {
  Json out = Json::array();
  for (const auto& page : pages) {
    Json items = Json::array();
    for (const core::ItemView& item : page) items.push_back(item_json(item));
    out.push_back(std::move(items));
  }
  return out;
}

Json item_json(const core::ItemView& item) {
  // id, kind, name and place, then those present of the rest.
  const std::size_t fields = 4 + item.bundle_id.has_value() + item.host.has_value() + item.widget_kind.has_value() +
                             !item.elements.empty() + item.widget_size.has_value() + item.slots.has_value() +
                             !item.pages.empty();
  Json out = object_with_room(fields);
  out["id"] = item.id;
  out["kind"] = std::string(core::json_word(item.kind));
  out["name"] = item.name;
  if (item.bundle_id) out["bundle_id"] = *item.bundle_id;
  if (item.host) out["host"] = host_json(*item.host);
  if (item.widget_kind) out["widget_kind"] = *item.widget_kind;
  if (!item.elements.empty()) {
    Json elements = Json::array();
    // An element with neither host nor widget_kind still yields {}, so the other elements keep
    // their positions.
    for (const core::StackElementView& element : item.elements) {
      Json e = Json::object();
      if (element.host) e["host"] = host_json(*element.host);
      if (element.widget_kind) e["widget_kind"] = *element.widget_kind;
      elements.push_back(std::move(e));
    }
    out["elements"] = std::move(elements);
  }
  if (item.widget_size) out["widget_size"] = item.widget_size->as_str();
  if (item.slots) out["slots"] = *item.slots;
  out["place"] = place_json(item.place);
  if (!item.pages.empty()) out["pages"] = item_pages_json(item.pages);
  return out;
}

Json issues_json(const std::vector<core::Issue>& issues) {
  Json out = Json::array();
  for (const core::Issue& issue : issues) out.push_back(core::issue_to_ordered_json(issue));
  return out;
}

Json step_json(const core::Step& step) {
  Json out = Json::object();
  out["name"] = step.name;
  out["ok"] = step.ok;
  out["ms"] = step.ms;
  if (!step.detail.empty()) out["detail"] = step.detail;
  return out;
}

}  // namespace

// There is no default label, so a compiler that warns on unhandled enumerators can point out a new
// status. The return after the switch answers for a value outside the enumerators.
std::string_view to_string(DeviceStatus status) {
  switch (status) {
    case DeviceStatus::ready:
      return "ready";
    case DeviceStatus::untrusted:
      return "untrusted";
    case DeviceStatus::trust_pending:
      return "trust_pending";
    case DeviceStatus::locked:
      return "locked";
    case DeviceStatus::error:
      return "error";
  }
  return "error";
}

std::string lossy_utf8(std::string_view bytes) { return base::lossy_utf8(bytes); }

// Works in place and recursively. Valid strings are left untouched, and numbers, booleans and null
// match none of the branches. The dump of nlohmann::json throws by default on text that is not
// UTF-8, so the repair comes before writing.
void make_text_valid(Json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (!base::is_valid_utf8(text)) text = lossy_utf8(text);
  } else if (value.is_array()) {
    for (Json& element : value) make_text_valid(element);
  } else if (value.is_object()) {
    bool keys_valid = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Keys are const inside the object and cannot be mended here, so this pass only notes
      // whether a bad one exists while it repairs the values. Once one is found, later keys are no
      // longer tested.
      keys_valid = keys_valid && base::is_valid_utf8(it.key());
      make_text_valid(it.value());
    }
    if (!keys_valid) {
      Json rebuilt = Json::object();
      // Rebuilding keeps the member order. Two keys can become equal once repaired: they then
      // share one member, at the position of the first and with the value of the last.
      for (auto it = value.begin(); it != value.end(); ++it) rebuilt[lossy_utf8(it.key())] = std::move(it.value());
      value = std::move(rebuilt);
    }
  }
}

// `writing` and `changes_need_cable` appear only when true, so a reader takes a missing member as
// false.
Json to_json(const DeviceEntry& entry) {
  Json out = Json::object();
  out["udid"] = entry.udid;
  out["transport"] = core::to_json(entry.transport);
  out["status"] = std::string(to_string(entry.status));
  if (entry.writing) out["writing"] = true;
  if (entry.info) out["info"] = core::to_json(*entry.info);
  if (entry.error) out["error"] = device::device_error_json(*entry.error);
  if (entry.changes_need_cable) out["changes_need_cable"] = true;
  make_text_valid(out);
  return out;
}

Json to_json(const StateView& view) {
  Json out = Json::object();
  out["version"] = view.version;
  out["demo"] = view.demo;
  Json devices = Json::array();
  for (const DeviceEntry& entry : view.devices) devices.push_back(to_json(entry));
  out["devices"] = std::move(devices);
  if (!view.warnings.empty()) out["warnings"] = texts(view.warnings);
  make_text_valid(out);
  return out;
}

// The text is not repaired here: library_json nests these objects in the read and preview views,
// which repair their whole tree at the end.
Json to_json(const LibraryApp& app) {
  Json out = object_with_room(4);
  out["id"] = app.id;
  out["name"] = app.name;
  out["kind"] = core::to_json(app.kind);
  out["placeholder"] = app.placeholder;
  return out;
}

Json to_json(const core::LayoutView& layout) {
  Json out = object_with_room(2);
  Json dock = Json::array();
  for (const core::ItemView& item : layout.dock) dock.push_back(item_json(item));
  out["dock"] = std::move(dock);
  out["pages"] = item_pages_json(layout.pages);
  return out;
}

namespace {

Json library_json(const std::vector<LibraryApp>& library) {
  Json out = Json::array();
  for (const LibraryApp& app : library) out.push_back(to_json(app));
  return out;
}

}  // namespace

// write_view for a ReadView writes the same members by hand in views_stream.cpp, so a change of
// name, order or condition here must be made there too. Room for ten holds the nine members below
// without regrowth.
Json to_json(const ReadView& view) {
  Json out = object_with_room(10);
  out["device"] = core::to_json(view.device);
  out["lock_state"] = std::string(device::to_string(view.lock_state));
  out["grid"] = core::grid_to_json(view.grid);
  out["layout"] = to_json(view.layout);
  out["fingerprint"] = view.fingerprint;
  out["library"] = library_json(view.library);
  out["warnings"] = issues_json(view.warnings);
  out["read_at"] = view.read_at;
  out["demo"] = view.demo;
  make_text_valid(out);
  return out;
}

Json to_json(const DiffView& view) {
  Json out = Json::object();
  out["changes"] = core::changes_to_ordered_json(view.changes);
  out["lines"] = texts(view.lines);
  return out;
}

Json to_json(const OpErrorView& view) {
  Json out = Json::object();
  out["index"] = view.index;
  out["op"] = view.op;
  out["message"] = view.message;
  return out;
}

Json to_json(const PreviewView& view) {
  Json out = Json::object();
  out["layout"] = to_json(view.layout);
  out["library"] = library_json(view.library);
  out["validation"] = core::validation_to_ordered_json(view.validation);
  out["diff"] = to_json(view.diff);
  if (view.op_error) out["op_error"] = to_json(*view.op_error);
  out["unchanged"] = view.unchanged;
  make_text_valid(out);
  return out;
}

Json to_json(const BackupEntry& entry) {
  Json out = Json::object();
  out["id"] = entry.id;
  out["created_at"] = entry.created_at;
  out["reason"] = entry.reason;
  out["contents"] = std::string(core::to_string(entry.contents));
  out["summary"] = entry.summary;
  make_text_valid(out);
  return out;
}

Json to_json(const std::vector<BackupEntry>& entries) {
  Json out = Json::array();
  for (const BackupEntry& entry : entries) out.push_back(to_json(entry));
  return out;
}

Json to_json(const BackupView& view) {
  Json out = Json::object();
  out["layout"] = to_json(view.layout);
  out["grid"] = core::grid_to_json(view.grid);
  out["diff"] = to_json(view.diff);
  out["fingerprint"] = view.fingerprint;
  out["unchanged"] = view.unchanged;
  if (!view.notes.empty()) out["notes"] = texts(view.notes);
  make_text_valid(out);
  return out;
}

Json resolution_to_json(const PendingResolution& resolution) {
  Json out = Json::object();
  out["state"] = std::string(core::to_string(resolution.state));
  if (resolution.marker) out["marker"] = core::to_json(*resolution.marker);
  out["advice"] = resolution.advice;
  make_text_valid(out);
  return out;
}

// `steps` and `changes` are written even when empty, as []; `landed_differences` and `notes` are
// dropped when empty, and the optionals when unset. A reader must accept a report without them.
Json report_to_json(const core::ApplyReport& report) {
  Json out = Json::object();
  out["udid"] = report.udid;
  out["kind"] = report.kind;
  out["outcome"] = std::string(core::to_string(report.outcome));
  if (report.refusal) out["refusal"] = report.refusal->to_json();
  Json steps = Json::array();
  for (const core::Step& step : report.steps) steps.push_back(step_json(step));
  out["steps"] = std::move(steps);
  if (report.backup) out["backup"] = *report.backup;
  if (report.backup_id) out["backup_id"] = *report.backup_id;
  out["changes"] = texts(report.changes);
  if (report.validation) out["validation"] = core::validation_to_ordered_json(*report.validation);
  if (!report.landed_differences.empty()) out["landed_differences"] = texts(report.landed_differences);
  if (!report.notes.empty()) out["notes"] = texts(report.notes);
  out["advice"] = report.advice;
  out["total_ms"] = report.total_ms;
  make_text_valid(out);
  return out;
}

// `type` tells the two shapes apart: a step line holds the step's members beside it plus a label
// looked up by the step's name, and the other holds a whole report under `report`. Only the
// matching half of the line is read.
Json to_json(const ReportLine& line) {
  Json out = Json::object();
  if (line.type == ReportLine::Type::step) {
    out["type"] = "step";
    out["name"] = line.step.name;
    out["ok"] = line.step.ok;
    out["ms"] = line.step.ms;
    if (!line.step.detail.empty()) out["detail"] = line.step.detail;
    out["label"] = step_label(line.step.name);
  } else {
    out["type"] = "report";
    out["report"] = report_to_json(line.report);
  }
  make_text_valid(out);
  return out;
}

namespace {

// The type of the view picks the to_json overload at compile time, so a new kind of view needs its
// to_json before it can have a write_view.
template <class View>
std::string written(const View& view, base::JsonStyle style) {
  return base::write_json(to_json(view), style);
}

}  // namespace

// One definition per view keeps the JSON library out of the header; the read
// view is written in views_stream.cpp.
std::string write_view(const DeviceEntry& view, base::JsonStyle style) { return written(view, style); }
std::string write_view(const StateView& view, base::JsonStyle style) { return written(view, style); }
std::string write_view(const LibraryApp& view, base::JsonStyle style) { return written(view, style); }
std::string write_view(const core::LayoutView& view, base::JsonStyle style) { return written(view, style); }
std::string write_view(const DiffView& view, base::JsonStyle style) { return written(view, style); }
std::string write_view(const OpErrorView& view, base::JsonStyle style) { return written(view, style); }
std::string write_view(const PreviewView& view, base::JsonStyle style) { return written(view, style); }
std::string write_view(const BackupEntry& view, base::JsonStyle style) { return written(view, style); }
std::string write_view(const std::vector<BackupEntry>& view, base::JsonStyle style) { return written(view, style); }
std::string write_view(const BackupView& view, base::JsonStyle style) { return written(view, style); }
std::string write_view(const ReportLine& view, base::JsonStyle style) { return written(view, style); }

}  // namespace app
