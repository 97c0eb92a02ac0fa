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

std::filesystem::path temporary_folder() {
  if (std::optional<std::filesystem::path> dir = temporary_folder_from_environment()) return *dir;
  return "/tmp";
}

}  // namespace base
