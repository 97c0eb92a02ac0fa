#include "app/cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "base/platform.h"
#include "base/text.h"

namespace app {
namespace {

using Failure = std::unexpected<std::string>;

Failure failure(int error) { return Failure(std::generic_category().message(error)); }

// The system gives up on a chain of links after 40 hops; so do we.
constexpr int max_link_hops = 40;

// Follows symbolic links from `path` to the name that is finally written:
// a name that does not exist yet, or an existing thing that is not a link.
// `st` gets what the name holds, none when it does not exist.
std::expected<std::filesystem::path, std::string> final_target(std::filesystem::path path,
                                                               std::optional<struct stat>& st) {
  for (int hop = 0; hop <= max_link_hops; ++hop) {
    struct stat found{};
    if (::lstat(path.c_str(), &found) != 0) {
      if (errno != ENOENT) return failure(errno);
      st.reset();
      return path;
    }
    if (!S_ISLNK(found.st_mode)) {
      st = found;
      return path;
    }
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink(path, error);
    if (error) return Failure(error.message());
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return failure(ELOOP);
}

// Whether the person may write the existing file. Root passes every
// permission check, but a file with no write bit at all was made read-only
// on purpose, and replacing it would undo that.
std::optional<int> write_refused(const std::filesystem::path& path, const struct stat& st) {
  if (::geteuid() == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  return std::nullopt;
}

std::expected<void, std::string> replace_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto temporary = base::atomic_write(path, bytes);
  if (!temporary) return Failure(temporary.error().error.message());
  if (std::rename(temporary->c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    std::filesystem::remove(*temporary, ignored);
    return failure(error);
  }
  // The file is in place; a folder that cannot be flushed only weakens its
  // survival of a power cut, which is no reason to report a failed save.
  (void)base::sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  return {};
}

// A device or FIFO takes the bytes as a stream, the way `> path` would give
// them; a FIFO waits here for its reader, as a shell does.
std::expected<void, std::string> write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd) return failure(errno);
  if (auto written = base::write_all(fd.get(), base::as_bytes(bytes)); !written)
    return Failure(written.error().message());
  if (auto closed = fd.close(); !closed) return Failure(closed.error().message());
  return {};
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  auto bytes = base::read_whole_file(path, command_file_limit);
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large) return Failure("the file is larger than 16 MiB");
    return Failure(bytes.error().message());
  }
  return std::move(*bytes);
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  std::optional<struct stat> st;
  auto target = final_target(path, st);
  if (!target) return std::unexpected(std::move(target.error()));
  if (!st) return replace_atomically(*target, bytes);
  if (S_ISREG(st->st_mode)) {
    if (std::optional<int> refused = write_refused(*target, *st)) return failure(*refused);
    return replace_atomically(*target, bytes);
  }
  return write_in_place(*target, bytes);
}

}  // namespace app
