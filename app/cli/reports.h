#pragma once
// What a person reads in a terminal about a plan and a write: the plan
// report, item-list labels, the outcome of a finished write with its exit
// code, and the progress line of each step. The *_text functions build the
// text; the print_* functions write it to standard output in one call made
// under the standard-output lock (a failed write is ignored).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/exit_codes.h"
#include "app/views.h"
#include "core/apply_report.h"
#include "core/model.h"
#include "core/validate.h"

namespace app {

// The plan report: the op error alone when there is one ("This change
// cannot be made: ..."), else the change sentences (or that nothing
// changes), then the rule errors and the warnings.
std::string plan_report_text(std::span<const std::string> change_lines, const core::Validation& validation,
                             const std::optional<std::string>& op_error_message);

// The plan report of a checked plan, printed.
void print_plan_report(const PreviewView& preview);

// The items' labels joined by ", ", or "(empty)": an app's name, a folder
// as “name” folder (item count), a web clip, widgets and stacks in square
// brackets with their size, an unrecognised item.
std::string item_label(std::span<const core::ItemView> items);

// The exit code of a finished write: by outcome, and for a refusal by its
// reason.
ExitCode write_exit_code(const core::ApplyReport& report);

// The text report of a finished write: an empty line and the headline, rule
// errors, what landed instead, notes, advice, and the undo line (in demo
// mode the note that the demo's changes do not last).
std::string write_outcome_text(bool demo, const core::ApplyReport& report);

// With `json` the whole report as pretty JSON, else the text report.
// Returns write_exit_code of the report.
std::uint8_t print_write_outcome(bool demo, bool json, const core::ApplyReport& report);

// "  ok    {label}" or "  FAIL  {label} ({detail})" with a line end; empty
// for the step "started", which the write sends when it is accepted.
std::string step_line(const core::Step& step);

// The progress observer of a command-line write; silent with `json`. Called
// from the write's task.
void print_step(bool json, const core::Step& step);

}  // namespace app
