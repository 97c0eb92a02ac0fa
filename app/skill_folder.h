#pragma once
// File access inside a skill folder that never follows a symbolic link below
// the folder, and only ever takes plain relative paths.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace app::skill_folder {

// Not empty, not absolute, no "." or ".." part, no empty part, no backslash,
// no NUL.
bool plain_relative(std::string_view path);

enum class Entry { absent, regular, link, other };
// What is at dir/rel itself (not following a link there).
Entry entry_at(const std::filesystem::path& dir, std::string_view rel);

struct Read {
  enum class Kind { unreadable, too_big, ok } kind = Kind::unreadable;
  std::string bytes;
};
// The regular file dir/rel, when every folder on the way below `dir` is a
// real folder and the file is no link; larger than `limit`: too_big, unread.
Read read_inside(const std::filesystem::path& dir, std::string_view rel, std::size_t limit);

// Writes dir/rel through a temporary file beside it and a rename, creating
// the folders below `dir` it needs (none of which may be a link).
std::error_code write_inside(const std::filesystem::path& dir, std::string_view rel, std::string_view bytes);

// Removes dir/rel when it is a regular file reached through real folders.
void remove_inside(const std::filesystem::path& dir, std::string_view rel);

}  // namespace app::skill_folder
