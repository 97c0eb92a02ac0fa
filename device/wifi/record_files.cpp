/*
 * Turns udids into record file names and back, prepares the folder that holds the files, and reads
 * and replaces them. A udid becomes a name only after a character check. Writing fills a randomly
 * named temporary file in the target's folder and renames it as the last step. Failures of the
 * file calls come back as values: a text in general, a ReadError from reading, and from listing
 * just the names found so far.
 */
#include "device/wifi/record_files.h"

#include "device-protocol/error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/platform.h"
#include "base/text.h"
#include "device/wifi/record_files_internal.h"

namespace device::wifi {
namespace {

bool is_udid_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Reads errno, so call it right after the failing system call, before another call can overwrite
// it.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

FileResult<std::filesystem::path> record_file_name(const std::filesystem::path& folder, std::string_view udid) {
  bool valid = !udid.empty();
  for (const char c : udid) valid = valid && is_udid_char(c);
  if (!valid) return std::unexpected(fmt::format("not a device identifier: {}", tethrix::quoted_for_diagnostic(udid)));
  return folder / fmt::format("{}.plist", udid);
}

std::vector<std::string> list_wifi_records(const std::filesystem::path& folder) {
  std::vector<std::string> udids;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return udids;
  constexpr std::string_view suffix = ".plist";
  // The overload with an error code reports a failed step instead of throwing, so the names
  // gathered so far are still returned.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (!base::is_valid_utf8(name) || !name.ends_with(suffix)) continue;
    // "ab-12.plist" has 11 characters and the suffix 6, so the first 5 remain: "ab-12".
    const std::string udid = name.substr(0, name.size() - suffix.size());
    // Temporary and hidden files start with a dot.
    if (udid.starts_with('.')) continue;
    udids.push_back(udid);
  }
  return udids;
}

bool has_wifi_records(const std::filesystem::path& folder) { return !list_wifi_records(folder).empty(); }

FileResult<void> prepare_wifi_folder(const std::filesystem::path& folder) {
  if (auto made = base::create_private_folders(folder); !made) {
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), made.error().message()));
  }
  const std::string name = folder.string();
  // chmod takes a C string that ends at the first null byte, so a name made of "a", a null byte
  // and "b" would change the mode of "a" instead.
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(fmt::format("cannot protect {}: {}", name,
                                       std::make_error_code(std::errc::invalid_argument).message()));
  }
  int result = 0;
  do {
    result = ::chmod(name.c_str(), base::private_folder_mode);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return std::unexpected(fmt::format("cannot protect {}: {}", name, last_error().message()));
  exclude_from_backups(folder);
  return {};
}

FileResult<std::string> random_uuid_text() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = base::random_bytes(bytes); !filled) {
    return std::unexpected(fmt::format("no random bytes: {}", filled.error().message()));
  }
  // The masks keep the random low bits and set the high ones: 0xab in byte 6 becomes 0x4b, and
  // 0xff in byte 8 becomes 0xbf.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  const std::string hex = base::hex_lower(bytes);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

FileResult<void> write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const auto fail = [&](std::error_code error) {
    return std::unexpected(fmt::format("cannot save {}: {}", path.string(), error.message()));
  };
  auto uuid = random_uuid_text();
  if (!uuid) return std::unexpected(fmt::format("cannot save {}: {}", path.string(), uuid.error()));
  // A bare file name has no parent path. The temporary file must sit in the target's own folder,
  // since a rename cannot cross file systems.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::filesystem::path temporary = parent / fmt::format(".{}.tmp", *uuid);

  auto file = base::create_private_file(temporary);
  if (!file) return fail(file.error());
  std::error_code error;
  // Each step runs only if the one before it succeeded, and the rename comes last so that the
  // target's name is not given to unflushed data.
  if (auto written = base::write_all(file->get(), bytes); !written) {
    error = written.error();
  } else if (auto flushed = base::full_flush(file->get()); !flushed) {
    error = flushed.error();
  } else if (auto closed = file->close(); !closed) {
    error = closed.error();
  } else {
    std::filesystem::rename(temporary, path, error);
  }
  if (error) {
    // A separate error code keeps the cleanup's result from replacing the first failure, which is
    // the one reported.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail(error);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, ReadError> read_record_file(const std::filesystem::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    const auto error = last_error();
    return std::unexpected(ReadError{error == std::errc::no_such_file_or_directory ? ReadFailure::not_found
                                                                                   : ReadFailure::io,
                                     error});
  }
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 16384> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{ReadFailure::io, last_error()});
    }
    if (n == 0) break;
    // The check comes before the append, so the buffer holds at most the limit: a file of exactly
    // 1,048,576 bytes is read, one byte more is refused.
    if (bytes.size() + static_cast<std::size_t>(n) > max_record_bytes) {
      return std::unexpected(ReadError{ReadFailure::too_large, std::make_error_code(std::errc::file_too_large)});
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  return bytes;
}

}  // namespace device::wifi
