// Issue codes, severities and the JSON form of a rule check.
#include "core/validate.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/display_text.h"

namespace core {
namespace {

// Codes below this one are errors.
constexpr std::uint8_t first_warning = 14;

// One body serves both JSON types, so they cannot drift apart. The order of the assignments
// matters to the ordered type alone: it prints code, severity, message, item, while the plain type
// sorts its keys and prints code, item, message, severity.
template <class Json>
Json issue_json(const Issue& issue) {
  Json j = Json::object();
  j["code"] = std::string(as_str(issue.code));
  j["severity"] = std::string(as_str(issue.severity));
  j["message"] = issue.message;
  // Tests whether an id is present, not whether it has text: an empty id is still written as "".
  if (issue.item) j["item"] = *issue.item;
  return j;
}

template <class Json>
Json validation_json(const Validation& validation) {
  // Made as an array from the start, because a default JSON value is null and a list without
  // issues would then print as null instead of [].
  Json errors = Json::array();
  for (const Issue& issue : validation.errors) errors.push_back(issue_json<Json>(issue));
  Json warnings = Json::array();
  for (const Issue& issue : validation.warnings) warnings.push_back(issue_json<Json>(issue));
  Json j = Json::object();
  j["errors"] = std::move(errors);
  j["warnings"] = std::move(warnings);
  return j;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. A new code needs its
// own case here, or it falls through to the return below the switch.
std::string_view as_str(IssueCode code) {
  switch (code) {
    case IssueCode::duplicate_item: return "duplicate_item";
    case IssueCode::dock_over_capacity: return "dock_over_capacity";
    case IssueCode::nested_folder: return "nested_folder";
    case IssueCode::widget_in_folder: return "widget_in_folder";
    case IssueCode::widget_in_dock: return "widget_in_dock";
    case IssueCode::page_over_capacity: return "page_over_capacity";
    case IssueCode::folder_page_over_capacity: return "folder_page_over_capacity";
    case IssueCode::app_not_installed: return "app_not_installed";
    case IssueCode::widget_not_in_baseline: return "widget_not_in_baseline";
    case IssueCode::item_not_in_baseline: return "item_not_in_baseline";
    case IssueCode::empty_folder: return "empty_folder";
    case IssueCode::bad_folder_name: return "bad_folder_name";
    case IssueCode::cannot_be_removed: return "cannot_be_removed";
    case IssueCode::widget_missing: return "widget_missing";
    case IssueCode::gaps_cleared: return "gaps_cleared";
    case IssueCode::hidden_pages_unseen: return "hidden_pages_unseen";
    case IssueCode::stack_selection_may_reset: return "stack_selection_may_reset";
    case IssueCode::web_clip_will_reappear: return "web_clip_will_reappear";
    case IssueCode::unknown_item: return "unknown_item";
    case IssueCode::grid_fallback: return "grid_fallback";
    case IssueCode::widget_removed: return "widget_removed";
    case IssueCode::widget_resize_unverified: return "widget_resize_unverified";
    case IssueCode::widget_size_unknown: return "widget_size_unknown";
    case IssueCode::empty_page_dropped: return "empty_page_dropped";
  }
  // Reached when the value matches no case, such as a number cast to the enum; the text is then
  // the same as for code 18.
  return "unknown_item";
}

std::string_view as_str(Severity severity) { return severity == Severity::error ? "error" : "warning"; }

// The number alone decides: widget_missing is 13, below 14, so an error; gaps_cleared is 14, so a
// warning. A code added after 23 is therefore a warning.
Severity severity_of(IssueCode code) {
  return static_cast<std::uint8_t>(code) < first_warning ? Severity::error : Severity::warning;
}

// One severity sets both the field and the list, so the two agree and passed() sees every error
// pushed here. Only the message is cleaned; the id is stored as given.
void push_issue(Validation& validation, IssueCode code, std::optional<std::string> item, std::string message) {
  const Severity severity = severity_of(code);
  // Messages name items by their names from the phone or an agent; the
  // person reads them, so they are cleaned once here for every front-end.
  Issue issue{code, severity, base::clean_line(message), std::move(item)};
  (severity == Severity::error ? validation.errors : validation.warnings).push_back(std::move(issue));
}

// The item's description goes in as it comes; cleaning is left to push_issue.
std::string widget_missing_message(const Item& widget) {
  return fmt::format(
      "{} is missing from the layout. Widgets are removed only with remove_widget, because no write can bring one "
      "back.",
      describe_item(widget));
}

// These plain functions keep the templates private to this file, so the header needs only the
// forward declarations of the JSON types.
nlohmann::json issue_to_json(const Issue& issue) { return issue_json<nlohmann::json>(issue); }
nlohmann::ordered_json issue_to_ordered_json(const Issue& issue) { return issue_json<nlohmann::ordered_json>(issue); }
nlohmann::json validation_to_json(const Validation& validation) { return validation_json<nlohmann::json>(validation); }
nlohmann::ordered_json validation_to_ordered_json(const Validation& validation) {
  return validation_json<nlohmann::ordered_json>(validation);
}

}  // namespace core
