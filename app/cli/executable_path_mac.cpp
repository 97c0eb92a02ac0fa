/*
 * Asks dyld for the path in two calls: the first, given no buffer, only reports the size that the
 * second needs.
 */
#include "app/cli/executable_path.h"

#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

namespace app {

std::expected<std::filesystem::path, std::string> executable_path() {
  std::uint32_t size = 0;
  (void)_NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::unexpected(std::string("the path did not fit"));
  return std::filesystem::path(buffer.data());
}

}  // namespace app
