// macOS: fsync only reaches the drive's cache, F_FULLFSYNC reaches the
// medium; the per-user temporary folder comes from confstr.
#include "base/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace base {

SysResult<void> full_flush(int fd) {
  while (::fcntl(fd, F_FULLFSYNC) != 0) {
    if (errno == EINTR) continue;
    // Some file systems (network shares) refuse F_FULLFSYNC; fsync is the
    // best they offer.
    if (errno == ENOTSUP || errno == EINVAL) {
      if (::fsync(fd) == 0) return {};
    }
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return {};
}

std::optional<ProgramFolders> program_folders(std::string_view mac_name, std::string_view) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  const std::filesystem::path data = std::filesystem::path(home) / "Library" / "Application Support" / mac_name;
  return ProgramFolders{.data = data, .cache = data, .earlier_data = std::nullopt};
}

// The system allocator keeps freed memory in its zones already.
void tune_allocator() {}

std::filesystem::path temporary_folder() {
  if (std::optional<std::filesystem::path> dir = temporary_folder_from_environment()) return *dir;
  char buffer[1024];
  const std::size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  if (n > 0 && n <= sizeof buffer) return buffer;
  return "/tmp";
}

}  // namespace base
