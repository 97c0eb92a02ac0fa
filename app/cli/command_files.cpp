// The files the commands read and save, and the messages about them.

#include <fmt/format.h>

#include "app/cli/dispatch_internal.h"
#include "app/cli/output_file.h"

namespace app {

// Turns a file the user named into text, or into a bad_request error that carries its path, so
// commands share one wording for failed reads and wrong formats.
std::string path_text(const std::filesystem::path& path) { return path.string(); }

std::expected<std::string, AppError> read_command_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text)
    return std::unexpected(
        AppError::bad_request(fmt::format("Could not read {} ({}).", path_text(path), text.error())));
  // Moved out, so a large file is not copied.
  return std::move(*text);
}

AppError not_in_expected_format(const std::filesystem::path& path, std::string_view reason) {
  return AppError::bad_request(fmt::format("{} is not in the expected format ({}).", path_text(path), reason));
}

}  // namespace app
