#pragma once
// The agent skill: six documents built into the program, installed into the
// folders agents read, with a stamp of what was installed so that a copy the
// person edited is never replaced without --force.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"

namespace app {

struct SkillText {
  std::string_view path;
  std::string_view text;
};

// The six documents, SKILL.md first.
std::span<const SkillText> skill_texts();
// The text of one of the six paths, matched exactly.
std::optional<std::string_view> skill_text(std::string_view path);

inline constexpr std::string_view skill_stamp_name = ".plinkora-skill.json";

enum class SkillState { missing, current, outdated, edited, installed, updated, overwritten };

std::string_view skill_state_word(SkillState state);
// The line shown for the state; `current` reads differently after an install.
std::string skill_state_text(SkillState state, const std::vector<std::string>& edited, bool install);

struct SkillReport {
  std::filesystem::path dir;
  SkillState state = SkillState::missing;
  // Only for `edited`.
  std::vector<std::string> edited;
};

// Each --dir joined with "plinkora"; without any, the two usual folders under
// `home` (a BadRequest error when it is absent or empty).
AppResult<std::vector<std::filesystem::path>> skill_dirs(const std::vector<std::filesystem::path>& dirs,
                                                         std::optional<std::string_view> home);

SkillReport skill_status(const std::filesystem::path& dir);

// Installs into `dir` unless it is current, or edited without `force`; the
// report tells which. A folder that holds a symbolic link where a skill file,
// its folder or the stamp goes is refused, and nothing is written.
AppResult<SkillReport> install_skill(const std::filesystem::path& dir, bool force);

// The stamp as written: pretty JSON, keys of `files` in byte order.
std::string skill_stamp_text(const std::vector<std::pair<std::string, std::string>>& files);
// 16 lower-case hex digits of the 64-bit FNV-1a hash.
std::string skill_hash(std::string_view bytes);

}  // namespace app
