// Linux: fsync reaches stable storage, and there is no per-user temporary
// folder beyond TMPDIR.
#include "base/platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace base {

SysResult<void> full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return {};
}

namespace {

// The folder a base-directory variable names when it is an absolute path,
// else `fallback` under HOME; none without either.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / fallback;
}

}  // namespace

std::optional<ProgramFolders> program_folders(std::string_view mac_name, std::string_view name) {
  const std::optional<std::filesystem::path> data = xdg_folder("XDG_DATA_HOME", ".local/share");
  if (!data) return std::nullopt;
  const std::optional<std::filesystem::path> cache = xdg_folder("XDG_CACHE_HOME", ".cache");
  ProgramFolders folders{.data = *data / name, .cache = cache ? *cache / name : *data / name, .earlier_data = {}};
  if (const char* home = std::getenv("HOME"); home && *home != '\0')
    folders.earlier_data = std::filesystem::path(home) / "Library" / "Application Support" / mac_name;
  return folders;
}

std::filesystem::path temporary_folder() {
  if (std::optional<std::filesystem::path> dir = temporary_folder_from_environment()) return *dir;
  return "/tmp";
}

}  // namespace base
