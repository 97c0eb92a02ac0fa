#pragma once
// The files the command line reads and saves.
//
// `read --out` and `plan --out` save the phone's udid, name and app list, so
// a new file is private (0600) and written whole: to a temporary file beside
// the target, flushed, then renamed into place. A reader never sees half a
// file, and a failed write leaves the old one. The rename must not destroy
// what the name stands for, so the target decides the form, as a shell
// redirection would:
//   - a symbolic link is followed, and its target is what gets written;
//   - a missing file, or a regular file the person may write, is replaced
//     by the atomic write;
//   - a regular file the person may not write is refused (Permission
//     denied), root included when no write bit is set at all;
//   - anything else that exists (a device, a FIFO) is opened and written
//     in place; a folder is refused by the system.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace app {

// Ops and plan files are a few kilobytes; this leaves room for any real
// one while an endless input (/dev/zero) or a huge file cannot exhaust
// memory.
inline constexpr std::size_t command_file_limit = 16 * 1024 * 1024;

// The whole file as bytes, at most command_file_limit of them; the error is
// the system's text, or "the file is larger than 16 MiB".
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Saves `bytes` at `path` in the form its target asks for (above). The error
// is the system's text for the step that failed, such as "No such file or
// directory".
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace app
