// Linux: fsync reaches stable storage, and there is no per-user temporary
// folder beyond TMPDIR.
#include "base/platform.h"

#include <sys/random.h>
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
  if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

SysResult<void> random_bytes(std::span<std::uint8_t> out) {
  // getentropy hands out at most 256 bytes per call.
  constexpr std::size_t chunk = 256;
  while (!out.empty()) {
    const std::size_t n = std::min(chunk, out.size());
    if (::getentropy(out.data(), n) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    out = out.subspan(n);
  }
  return {};
}

}  // namespace base
