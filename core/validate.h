#pragma once
// The rules of the Home Screen, checked before anything is written.
//
// A target layout is checked against the phone's grid and installed apps
// and against the baseline, the layout the phone showed when last read.
// Errors block a write; warnings are shown and do not. Issues come out in
// the order in which the checks run.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/device_records.h"
#include "core/grid.h"
#include "core/model.h"

namespace core {

// Numbers 0 to 13 are errors, 14 to 23 warnings. The numbers are stable:
// `web_clip_will_reappear` is reserved and raised by no check.
enum class IssueCode : std::uint8_t {
  duplicate_item = 0,
  dock_over_capacity = 1,
  nested_folder = 2,
  widget_in_folder = 3,
  widget_in_dock = 4,
  page_over_capacity = 5,
  folder_page_over_capacity = 6,
  app_not_installed = 7,
  widget_not_in_baseline = 8,
  item_not_in_baseline = 9,
  empty_folder = 10,
  bad_folder_name = 11,
  cannot_be_removed = 12,
  widget_missing = 13,
  gaps_cleared = 14,
  hidden_pages_unseen = 15,
  stack_selection_may_reset = 16,
  web_clip_will_reappear = 17,
  unknown_item = 18,
  grid_fallback = 19,
  widget_removed = 20,
  widget_resize_unverified = 21,
  widget_size_unknown = 22,
  empty_page_dropped = 23,
};

enum class Severity { error, warning };

// The code's JSON name, such as "dock_over_capacity".
std::string_view as_str(IssueCode code);
// "error" or "warning".
std::string_view as_str(Severity severity);
Severity severity_of(IssueCode code);

struct Issue {
  IssueCode code = IssueCode::duplicate_item;
  Severity severity = Severity::error;
  std::string message;
  std::optional<std::string> item;  // the id of the item concerned
  friend bool operator==(const Issue&, const Issue&) = default;
};

struct Validation {
  std::vector<Issue> errors;
  std::vector<Issue> warnings;
  bool passed() const { return errors.empty(); }
  friend bool operator==(const Validation&, const Validation&) = default;
};

// What the check needs to know of the phone; the referenced data must
// outlive the call.
struct ValidationContext {
  const Grid& grid;
  std::span<const InstalledApp> installed_apps;  // only `bundle_id` is read
  std::string_view product_version;              // such as "26.1"
};

// Appends to `errors` or `warnings` by the code, with its severity.
void push_issue(Validation& validation, IssueCode code, std::optional<std::string> item, std::string message);

// The message of `widget_missing`, which the write procedure raises for a
// widget of the phone that a planned layout lacks.
std::string widget_missing_message(const Item& widget);

// The cells an item takes on a page: one for anything but a widget or stack;
// 4, 8 or 16 for a small, medium or large one. Widgets and stacks of any
// other size, or without one, cannot be measured.
std::optional<std::uint64_t> item_cells(const Item& item);
// The sum, or none when an item cannot be measured.
std::optional<std::uint64_t> list_cells(std::span<const Item> items);

// Checks `target` against the rules and against `baseline`. Never fails.
Validation validate_plan(const Layout& baseline, const Layout& target, const ValidationContext& context);

// {"code", "severity", "message", "item"} with "item" left out when none;
// the plain value prints them in key order, the ordered one in this order.
nlohmann::json issue_to_json(const Issue& issue);
nlohmann::ordered_json issue_to_ordered_json(const Issue& issue);
// {"errors": [...], "warnings": [...]}, both always present.
nlohmann::json validation_to_json(const Validation& validation);
nlohmann::ordered_json validation_to_ordered_json(const Validation& validation);

}  // namespace core
