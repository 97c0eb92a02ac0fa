#pragma once
// A write's report as agents get it: the outcome, a sentence for the person,
// what to do next, the changes, the backup that undoes it and the steps.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/mcp/tools_internal.h"
#include "app/mcp/write_tasks.h"
#include "core/apply_report.h"
#include "core/validate.h"

namespace app::mcp {

struct OutcomeTexts {
  std::string outcome;  // the outcome word
  bool ok = false;      // verified and no_changes
  std::string summary;
  std::string next_step;
};
OutcomeTexts outcome_texts(const core::ApplyReport& report);

// {name, label, ok, ms, detail}; detail only when not empty.
nlohmann::json steps_json(const std::vector<core::Step>& steps);

// The text, the structured object, and the error flag: set unless ok.
ToolAnswer apply_report_json(const core::ApplyReport& report, std::optional<ConfirmedBy> confirmed_by);

// "{title}:\n" and "  - {message}\n" per issue, cleaned; nothing for none.
void issue_lines(std::string& out, std::string_view title, const std::vector<core::Issue>& issues);

}  // namespace app::mcp
