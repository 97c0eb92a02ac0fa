// `plinkora skill install|path|print`: the agent skill's documents, needing
// no phone.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <variant>

#include "app/cli/dispatch_internal.h"
#include "app/output.h"
#include "app/skills.h"
#include "base/result.h"

namespace app {
namespace {

constexpr std::string_view pick_up_note =
    "Agents pick the skill up in new sessions. Claude Code reads ~/.claude/skills; Codex, Gemini CLI, opencode and "
    "others read ~/.agents/skills.\n";

// A HOME that is unset gives nullopt, while one set to an empty string gives an empty view, so
// callers can tell the two apart. The view points into the environment's own storage and must be
// used before anything changes HOME.
std::optional<std::string_view> home() {
  const char* value = std::getenv("HOME");
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Shared by install and path. The install flag reaches only the wording of the text form; the JSON
// form has the same shape for both commands.
void print_skill_statuses(const std::vector<SkillReport>& reports, bool json, bool install) {
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SkillReport& r : reports) {
      nlohmann::ordered_json item;
      item["dir"] = path_text(r.dir);
      item["state"] = std::string(skill_state_word(r.state));
      // The key is left out when nothing was edited, so a reader of the JSON must take a missing
      // "edited" as none.
      if (!r.edited.empty()) item["edited"] = r.edited;
      list.push_back(std::move(item));
    }
    print_json_pretty(list);
    return;
  }
  std::string text;
  for (const SkillReport& r : reports)
    text += fmt::format("{}: {}\n", path_text(r.dir), skill_state_text(r.state, r.edited, install));
  write_stdout(text);
}

CommandResult run_install(const command::Skill::Install& install, bool json) {
  // If the folders cannot be worked out, the command ends here, before install_skill has run for
  // any of them.
  std::vector<std::filesystem::path> dirs = TRY(skill_dirs(install.dir, home()));
  std::vector<SkillReport> reports;
  bool left_alone = false;
  for (const std::filesystem::path& dir : dirs) {
    AppResult<SkillReport> report = install_skill(dir, install.force);
    if (!report) {
      // The folders already done keep their new files; say so before failing.
      if (!reports.empty()) print_skill_statuses(reports, json, true);
      return std::unexpected(std::move(report.error()));
    }
    // One edited folder settles the exit status, but the loop still goes on to the others. With
    // three folders of which only the second is edited, all three are reported and the command
    // exits with failure. The state has to be read before the report is moved into the list below.
    left_alone = left_alone || report->state == SkillState::edited;
    reports.push_back(std::move(*report));
  }
  print_skill_statuses(reports, json, true);
  // The note speaks of the default folders, so it is left out when a folder was named. It is also
  // left out with JSON, where it would spoil the document on standard output.
  if (!json && !left_alone && install.dir.empty()) write_stdout(pick_up_note);
  return exit_status(left_alone ? ExitCode::failure : ExitCode::done);
}

// Looks without installing: any state a folder is in is a successful answer, and only a failure to
// work out the folders is an error.
CommandResult run_path(const command::Skill::Path& path, bool json) {
  std::vector<std::filesystem::path> dirs = TRY(skill_dirs(path.dir, home()));
  std::vector<SkillReport> reports;
  for (const std::filesystem::path& dir : dirs) reports.push_back(skill_status(dir));
  print_skill_statuses(reports, json, false);
  return exit_status(ExitCode::done);
}

CommandResult run_print(const command::Skill::Print& print) {
  if (print.list) {
    std::string text;
    for (const SkillText& t : skill_texts()) text += fmt::format("{}\n", t.path);
    write_stdout(text);
    return exit_status(ExitCode::done);
  }
  // Only the table is searched: the name never reaches the file system.
  std::string name = print.file.value_or("SKILL.md");
  // The text is written exactly as stored, with no line end or heading added, so the output can be
  // redirected into a file.
  if (std::optional<std::string_view> text = skill_text(name)) {
    write_stdout(*text);
    return exit_status(ExitCode::done);
  }
  std::vector<std::string_view> paths;
  for (const SkillText& t : skill_texts()) paths.push_back(t.path);
  return std::unexpected(
      AppError::bad_request(fmt::format("The skill has no file {}. It has: {}.", name, fmt::join(paths, ", "))));
}

}  // namespace

CommandResult run_skill(const command::Skill& skill, bool json) {
  if (auto* c = std::get_if<command::Skill::Install>(&skill.command)) return run_install(*c, json);
  if (auto* c = std::get_if<command::Skill::Path>(&skill.command)) return run_path(*c, json);
  // std::get throws if the variant holds anything else, so a new kind of skill command needs its
  // own branch above this line.
  return run_print(std::get<command::Skill::Print>(skill.command));
}

}  // namespace app
