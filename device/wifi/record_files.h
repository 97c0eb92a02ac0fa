#pragma once
// The file side of Wi-Fi records: their names, listing them, the private
// folder that holds them, and writes a reader never sees half done. Errors
// are texts for people.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace device::wifi {

template <class T>
using FileResult = std::expected<T, std::string>;

// Record files and keys beyond this size are refused unread: a record is a
// few hundred bytes.
inline constexpr std::size_t max_record_bytes = 1 << 20;

// "{udid}.plist" in `folder`. The udid must be non-empty ASCII letters,
// digits and "-", which keeps separators and dots out of the name; else
// "not a device identifier: {udid in quotes, escaped}".
FileResult<std::filesystem::path> record_file_name(const std::filesystem::path& folder, std::string_view udid);

// The udids of the "{udid}.plist" files in `folder`, in listing order: names
// that are valid UTF-8 and do not start with "."; the udid itself is not
// checked here. A folder that cannot be listed lists nothing.
std::vector<std::string> list_wifi_records(const std::filesystem::path& folder);
bool has_wifi_records(const std::filesystem::path& folder);

// Creates the folder and its parents with mode 0700, sets 0700 on it, and on
// the Mac keeps it out of Time Machine (failures of that last step are
// ignored).
FileResult<void> prepare_wifi_folder(const std::filesystem::path& folder);

// Writes `bytes` to ".{uuid}.tmp" beside `path` (created exclusively, mode
// 0600, flushed to the disk) and renames it over `path`. On failure the
// temporary file is gone and the old file untouched:
// "cannot save {path}: {error}".
FileResult<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Reading a whole file of at most max_record_bytes.
enum class ReadFailure { not_found, too_large, io };
struct ReadError {
  ReadFailure failure;
  std::error_code error;
};
std::expected<std::vector<std::uint8_t>, ReadError> read_record_file(const std::filesystem::path& path);

// A new random (version 4) UUID in lower-case hyphenated form.
FileResult<std::string> random_uuid_text();

}  // namespace device::wifi
