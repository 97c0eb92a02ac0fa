/*
 * Works out how an installed copy of the skill relates to the built-in texts, and replaces it when
 * that is allowed. The embedded bytes become a fixed list of texts, skill_status compares a folder
 * with them, and install_skill acts on that answer. The stamp file records the hash of each file
 * as it was installed; it is what separates an untouched older copy from one changed by hand. The
 * stamp is therefore read before anything is written, and its final form is written last.
 */
#include "app/skills.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <system_error>

#include "app/skill_files.h"
#include "app/skill_folder.h"
#include "app/version.h"
#include "base/text.h"

namespace app {
namespace {

namespace sf = skill_folder;

// This order is also the order in which the files are written. The paths must equal the embedded
// names exactly, or the text stays empty.
constexpr std::array<std::string_view, 6> skill_paths = {
    "SKILL.md",         "references/mcp.md",      "references/cli.md",
    "references/ops.md", "references/outcomes.md", "references/organizing.md"};

// A stamp that large, or with that many files, was not written by us.
constexpr std::size_t stamp_limit = 64 * 1024;
constexpr std::size_t stamp_entry_limit = 64;
// A skill file that large differs from every text of ours; it is not read.
constexpr std::size_t file_limit = 1024 * 1024;

std::array<SkillText, 6> build_texts() {
  std::array<SkillText, 6> texts;
  std::span<const SkillFile> embedded = embedded_skill_files();
  for (std::size_t i = 0; i < skill_paths.size(); ++i) {
    texts[i].path = skill_paths[i];
    auto found = std::find_if(embedded.begin(), embedded.end(),
                              [&](const SkillFile& f) { return f.name == skill_paths[i]; });
    if (found != embedded.end())
      texts[i].text = std::string_view(reinterpret_cast<const char*>(found->bytes), found->size);
  }
  return texts;
}

// Path to recorded hash, in byte order.
using Stamp = std::map<std::string, std::string>;

// Accepts just what skill_hash produces: "00000000000000ff" passes, while "ff" or upper-case
// digits do not.
bool hash_form(const std::string& text) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Anything malformed makes the whole stamp count as absent, and skill_status then treats differing
// files as edited. The version must be a string, but its value is not compared with anything.
std::optional<Stamp> read_stamp(const std::filesystem::path& dir) {
  sf::Read read = sf::read_inside(dir, skill_stamp_name, stamp_limit);
  if (read.kind != sf::Read::Kind::ok) return std::nullopt;
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
  // fails the next test.
  nlohmann::json value = nlohmann::json::parse(read.bytes, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto version = value.find("version");
  auto files = value.find("files");
  if (version == value.end() || !version->is_string() || files == value.end() || !files->is_object())
    return std::nullopt;
  if (files->size() > stamp_entry_limit) return std::nullopt;
  Stamp stamp;
  for (const auto& [path, hash] : files->items()) {
    if (!hash.is_string() || !hash_form(hash.get<std::string>())) return std::nullopt;
    // A key that is no plain path inside the folder steers nothing.
    if (sf::plain_relative(path)) stamp.emplace(path, hash.get<std::string>());
  }
  return stamp;
}

bool same_as(const std::filesystem::path& dir, std::string_view rel, std::string_view text) {
  sf::Read read = sf::read_inside(dir, rel, file_limit);
  return read.kind == sf::Read::Kind::ok && read.bytes == text;
}

// A link where the skill writes would carry the write elsewhere.
std::optional<AppError> planted_link(const std::filesystem::path& dir) {
  // dir is listed too, because write_inside checks only the folders below it. A place that does
  // not exist yet is no link and passes.
  std::vector<std::filesystem::path> places = {dir, dir / "references", dir / std::string(skill_stamp_name)};
  for (std::string_view path : skill_paths) places.push_back(dir / std::string(path));
  for (const std::filesystem::path& place : places) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(place, ec)))
      return app_error_skill_install(dir, fmt::format("{} is a symbolic link", place.string()));
  }
  return std::nullopt;
}

}  // namespace

// Built at the first call and kept until the program ends, so the span and the views in it may be
// held on to.
std::span<const SkillText> skill_texts() {
  static const std::array<SkillText, 6> texts = build_texts();
  return texts;
}

std::optional<std::string_view> skill_text(std::string_view path) {
  for (const SkillText& t : skill_texts())
    if (t.path == path) return t.text;
  return std::nullopt;
}

// The zero padding matters: a hash of 255 becomes "00000000000000ff", and without it read_stamp
// would reject our own stamp.
std::string skill_hash(std::string_view bytes) { return fmt::format("{:016x}", base::fnv1a_64(bytes)); }

std::string_view skill_state_word(SkillState state) {
  switch (state) {
    case SkillState::missing:
      return "missing";
    case SkillState::current:
      return "current";
    case SkillState::outdated:
      return "outdated";
    case SkillState::edited:
      return "edited";
    case SkillState::installed:
      return "installed";
    case SkillState::updated:
      return "updated";
    case SkillState::overwritten:
      return "overwritten";
  }
  return "missing";
}

std::string skill_state_text(SkillState state, const std::vector<std::string>& edited, bool install) {
  switch (state) {
    case SkillState::missing:
      return "not installed";
    case SkillState::current:
      return install ? "already up to date" : "installed, up to date";
    case SkillState::outdated:
      return "installed, from another version (run `plinkora skill install` to update)";
    case SkillState::edited:
      return fmt::format("edited, so left alone ({}); use --force to overwrite", fmt::join(edited, ", "));
    case SkillState::installed:
      return "installed";
    case SkillState::updated:
      return "updated";
    case SkillState::overwritten:
      return "overwritten (--force)";
  }
  return {};
}

// Folders given explicitly win, and `home` is then not looked at: "/tmp/a" gives
// "/tmp/a/plinkora". Repeated folders are kept as they are.
AppResult<std::vector<std::filesystem::path>> skill_dirs(const std::vector<std::filesystem::path>& dirs,
                                                         std::optional<std::string_view> home) {
  std::vector<std::filesystem::path> result;
  if (!dirs.empty()) {
    for (const std::filesystem::path& dir : dirs) result.push_back(dir / "plinkora");
    return result;
  }
  if (!home || home->empty())
    return std::unexpected(
        app_error_skill_no_home());
  std::filesystem::path base(*home);
  result.push_back(base / ".claude" / "skills" / "plinkora");
  result.push_back(base / ".agents" / "skills" / "plinkora");
  return result;
}

SkillReport skill_status(const std::filesystem::path& dir) {
  SkillReport report{.dir = dir, .state = SkillState::missing, .edited = {}};
  // Missing only when no file of the skill is there: a folder that lost
  // SKILL.md alone may still hold the person's edits.
  if (std::none_of(skill_paths.begin(), skill_paths.end(),
                   [&](std::string_view p) { return sf::entry_at(dir, p) != sf::Entry::absent; }))
    return report;
  // Tested before the stamp is read, so a folder whose files all match is current even when its
  // stamp is lost or damaged.
  if (std::all_of(skill_texts().begin(), skill_texts().end(),
                  [&](const SkillText& t) { return same_as(dir, t.path, t.text); })) {
    report.state = SkillState::current;
    return report;
  }
  std::optional<Stamp> stamp = read_stamp(dir);
  if (stamp) {
    // Files are compared with what was installed, not with today's texts. If the stamp says A and
    // the file still hashes to A, it is untouched even though the built-in text now hashes to B; a
    // file hashing to C is edited. A deleted file is skipped, since no edit can be lost with it.
    for (const auto& [path, hash] : *stamp) {
      sf::Read read = sf::read_inside(dir, path, file_limit);
      if (read.kind == sf::Read::Kind::unreadable) continue;
      if (read.kind == sf::Read::Kind::too_big || skill_hash(read.bytes) != hash) report.edited.push_back(path);
    }
  } else {
    // Without a stamp nothing proves where a differing file came from, so it counts as edited, and
    // so does a missing one.
    for (const SkillText& t : skill_texts())
      if (!same_as(dir, t.path, t.text)) report.edited.emplace_back(t.path);
  }
  report.state = report.edited.empty() && stamp ? SkillState::outdated : SkillState::edited;
  return report;
}

// ordered_json keeps insertion order, so "version" comes first and the sorted map sets the order
// of the files. If a path occurs twice, its first hash stays. Starting from object() makes an
// empty list "{}" rather than null, which read_stamp would refuse.
std::string skill_stamp_text(const std::vector<std::pair<std::string, std::string>>& files) {
  nlohmann::ordered_json stamp;
  stamp["version"] = std::string(version);
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  std::map<std::string, std::string> sorted(files.begin(), files.end());
  for (const auto& [path, hash] : sorted) entries[path] = hash;
  stamp["files"] = std::move(entries);
  return stamp.dump(2) + "\n";
}

AppResult<SkillReport> install_skill(const std::filesystem::path& dir, bool force) {
  SkillReport report = skill_status(dir);
  if (report.state == SkillState::current || (report.state == SkillState::edited && !force)) return report;
  if (std::optional<AppError> link = planted_link(dir)) return std::unexpected(std::move(*link));
  const SkillState before = report.state;
  // Taken now because the stamp is replaced below, while its entries are still needed for the
  // clean-up.
  std::optional<Stamp> old_stamp = read_stamp(dir);

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(app_error_skill_install(dir, ec.message()));
  // Looked at again right before the first write, since the folder may have changed after the
  // first look.
  if (std::optional<AppError> link = planted_link(dir)) return std::unexpected(std::move(*link));

  // What the folder holds as it goes: new hashes for the files written, the
  // old stamp's for the rest, so that a stamp left after a failure lets the
  // next run finish the job instead of calling the folder edited.
  Stamp holds = old_stamp.value_or(Stamp{});
  for (const SkillText& t : skill_texts()) {
    if (std::error_code failed = sf::write_inside(dir, t.path, t.text)) {
      // If SKILL.md was written and the next file failed, the stamp pairs SKILL.md with its new
      // hash and the others with their old ones, so untouched files still match and the folder
      // reads as outdated. The result of this write is dropped; the first failure is the one
      // reported.
      std::vector<std::pair<std::string, std::string>> entries(holds.begin(), holds.end());
      (void)sf::write_inside(dir, skill_stamp_name, skill_stamp_text(entries));
      return std::unexpected(app_error_skill_install(dir, failed.message()));
    }
    holds[std::string(t.path)] = skill_hash(t.text);
  }
  // Removes files an earlier version installed that are no longer among the texts, but only while
  // they still hash as recorded. One that was edited stays, and the new stamp no longer mentions
  // it.
  if (old_stamp) {
    for (const auto& [path, hash] : *old_stamp) {
      if (skill_text(path)) continue;
      sf::Read read = sf::read_inside(dir, path, file_limit);
      if (read.kind == sf::Read::Kind::ok && skill_hash(read.bytes) == hash) sf::remove_inside(dir, path);
    }
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (const SkillText& t : skill_texts()) entries.emplace_back(t.path, skill_hash(t.text));
  if (std::error_code failed = sf::write_inside(dir, skill_stamp_name, skill_stamp_text(entries)))
    return std::unexpected(app_error_skill_install(dir, failed.message()));

  report.edited.clear();
  // `current` has already returned, so the last branch means edited and forced.
  report.state = before == SkillState::missing    ? SkillState::installed
                 : before == SkillState::outdated ? SkillState::updated
                                                  : SkillState::overwritten;
  return report;
}

}  // namespace app
