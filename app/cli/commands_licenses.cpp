// The licenses command: prints the notices file that ships beside the
// program, or in the app bundle's Resources folder for the copy in
// Contents/Helpers.

#include <fmt/format.h>

#include <optional>
#include <string>

#include "app/cli/dispatch_internal.h"
#include "app/cli/executable_path.h"
#include "app/output.h"
#include "app/version.h"
#include "base/platform.h"
#include "base/text.h"

namespace app {

namespace {

constexpr std::string_view notices_name = "THIRD_PARTY_NOTICES";
constexpr std::string_view download_page = "https://plinkora.app/download";

// The whole file when it reads as UTF-8 text; a missing, unreadable or
// binary file is passed over.
std::optional<std::string> read_notices(const std::filesystem::path& path) {
  auto text = base::read_whole_file(path);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

CommandResult run_licenses() {
  auto program = executable_path();
  if (!program) return std::unexpected(app_error_licenses(fmt::format("Could not find where this program is ({}).", program.error())));
  const std::filesystem::path folder = program->parent_path();
  for (const std::filesystem::path& candidate : {folder / notices_name, folder.parent_path() / "Resources" / notices_name}) {
    if (std::optional<std::string> text = read_notices(candidate)) {
      write_stdout(*text);
      return exit_status(ExitCode::done);
    }
  }
  return std::unexpected(app_error_licenses(fmt::format(
      "The THIRD_PARTY_NOTICES file was not found next to this program ({}). It comes with every Plinkora download: "
      "inside Plinkora.app (Contents/Resources), in the .tar.gz next to `plinkora`, and in the Claude Desktop "
      "extension. Download Plinkora {} again from {} to read it.",
      program->string(), version, download_page)));
}

}  // namespace app
