#pragma once
// The files that `read --out` and `plan --out` save hold the phone's udid,
// name and app list, so they are private (0600) and written whole: to a
// temporary file beside the target, flushed, then renamed into place. A
// reader never sees half a file, and a failed write leaves the old one.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// The whole file as bytes; the error is the system's text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Creates or replaces `path` with `bytes`. The error is the system's text
// for the step that failed, such as "No such file or directory".
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace app
