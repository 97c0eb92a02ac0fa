#include "app/cli/output_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/platform.h"

namespace app {

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  auto bytes = base::read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::move(*bytes);
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = base::atomic_write(path, bytes);
  if (!temporary) return std::unexpected(temporary.error().error.message());
  if (std::rename(temporary->c_str(), path.c_str()) != 0) {
    const std::error_code error(errno, std::generic_category());
    std::error_code ignored;
    std::filesystem::remove(*temporary, ignored);
    return std::unexpected(error.message());
  }
  // The file is in place; a folder that cannot be flushed only weakens its
  // survival of a power cut, which is no reason to report a failed save.
  (void)base::sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  return {};
}

}  // namespace app
