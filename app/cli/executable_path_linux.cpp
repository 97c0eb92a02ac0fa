/*
 * Reads the link /proc/self/exe, which Linux keeps for the running process, and returns a failed
 * read as text.
 */
#include "app/cli/executable_path.h"

#include <system_error>

namespace app {

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

}  // namespace app
