// Linux: fsync reaches stable storage, and there is no per-user temporary
// folder beyond TMPDIR.
#include "base/platform.h"

#include <malloc.h>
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

void tune_allocator() {
  // glibc's defaults return a freed top of heap past 128 KB to the system
  // and map each block past 128 KB on its own, so a read of a large Home
  // Screen faulted in fresh pages for every growing buffer and every tree it
  // rebuilt. 64 MB kept and 4 MB of headroom per growth hold a read's whole
  // working set; 32 MB is glibc's largest mapping threshold.
  constexpr int kept = 64 << 20;
  constexpr int headroom = 4 << 20;
  constexpr int mapped_from = 32 << 20;
  ::mallopt(M_TRIM_THRESHOLD, kept);
  ::mallopt(M_TOP_PAD, headroom);
  ::mallopt(M_MMAP_THRESHOLD, mapped_from);
}

std::filesystem::path temporary_folder() {
  if (std::optional<std::filesystem::path> dir = temporary_folder_from_environment()) return *dir;
  return "/tmp";
}

}  // namespace base
