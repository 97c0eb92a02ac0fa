// POSIX parts shared by every platform we build for.
#include "base/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/text.h"

namespace base {
namespace {

// Reads errno as it stands, so it must be called straight after the failing call, before another
// call can overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Moving an object onto itself would otherwise close its descriptor and keep the dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

SysResult<void> UniqueFd::close() {
  if (fd_ < 0) return {};
  // The number is given up before the result is known, so the destructor cannot close it again
  // after the system has handed it to another thread. An interrupted close counts as done for the
  // same reason and is not retried.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

SysResult<UniqueFd> create_private_file(const std::filesystem::path& path) {
  // O_EXCL makes the test for an existing file and the creation one step, so two callers cannot
  // both create the same path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_file_mode);
  if (fd < 0) return std::unexpected(last_error());
  return UniqueFd(fd);
}

SysResult<void> create_private_folders(const std::filesystem::path& path) {
  if (path.empty()) return {};
  struct stat st{};
  // stat follows symbolic links, so a link to a folder passes. A folder that exists already keeps
  // its mode.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  // Parents come first: for a/b/c with only a present, b is made and then c. The root is its own
  // parent, so the comparison ends the recursion there.
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto r = create_private_folders(path.parent_path()); !r) return r;
  }
  // EEXIST passes, because another process may have made the folder since the stat above.
  if (::mkdir(path.c_str(), private_folder_mode) != 0 && errno != EEXIST) return std::unexpected(last_error());
  return {};
}

SysResult<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  const auto too_large = [] { return std::unexpected(std::make_error_code(std::errc::file_too_large)); };
  // A regular file says its size up front; a device or pipe is read until
  // the limit.
  struct stat st{};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit)
    return too_large();
  std::string bytes;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // bytes.size() never exceeds limit, so the subtraction cannot wrap, whereas adding n to the
    // size could overflow under the largest limit. A file of exactly limit bytes is accepted.
    if (static_cast<std::size_t>(n) > limit - bytes.size()) return too_large();
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

SysResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A write that accepts nothing would loop forever; the system only does
    // that when the device cannot take more.
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    // After a short write only the rest is offered again: if 4 of 10 bytes were taken, the next
    // round writes 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<void> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  UniqueFd guard(fd);
  return full_flush(fd);
}

// Creates, writes, flushes and closes in that order, asking the check before the first three. An
// error before the file exists goes through failed; a later one goes through discard, which
// removes the file first.
std::expected<std::filesystem::path, AtomicWriteError> atomic_write(const std::filesystem::path& target,
                                                                    std::string_view bytes,
                                                                    const AtomicWriteCheck& check,
                                                                    AtomicWriteFlush flush) {
  // One counter for the whole process, so temporary names never repeat
  // between threads; the process id keeps them apart between processes.
  static std::atomic<std::uint64_t> counter{0};
  // The numbers need only be distinct, not ordered against other memory, so relaxed is enough.
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  // For the target data/a.json, process 42 and counter 0 this is data/.a.json.42.0.tmp. Staying in
  // the target's folder lets the caller rename or link it without crossing file systems.
  auto temporary = target.parent_path() /
                   ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp");
  const auto checked = [&](AtomicWriteStep step) -> std::optional<std::error_code> {
    if (!check) return std::nullopt;
    return check(step, temporary);
  };
  const auto failed = [&](std::error_code error) {
    return std::unexpected(AtomicWriteError{.temporary = temporary, .error = error});
  };

  if (auto fault = checked(AtomicWriteStep::create)) return failed(*fault);
  auto fd = create_private_file(temporary);
  // Nothing is unlinked here: when creation fails with file_exists, the file at that path is not
  // this call's own.
  if (!fd) return failed(fd.error());

  const auto discard = [&](std::error_code error) {
    (void)fd->close();
    (void)::unlink(temporary.c_str());
    return failed(error);
  };
  if (auto fault = checked(AtomicWriteStep::write)) return discard(*fault);
  if (auto r = write_all(fd->get(), as_bytes(bytes)); !r) return discard(r.error());
  // The check is asked even when the flush itself is skipped.
  if (auto fault = checked(AtomicWriteStep::flush)) return discard(*fault);
  if (flush == AtomicWriteFlush::to_disk) {
    if (auto r = full_flush(fd->get()); !r) return discard(r.error());
  }
  // close can report a late write error on some file systems.
  if (auto r = fd->close(); !r) return discard(r.error());
  return temporary;
}

std::optional<std::filesystem::path> temporary_folder_from_environment() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir != '/') return std::nullopt;
  struct stat st{};
  // stat follows links, so a TMPDIR that is a link to a folder is accepted.
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::filesystem::path(dir);
}

SysResult<void> random_bytes(std::span<std::uint8_t> out) {
  // getentropy hands out at most 256 bytes per call.
  constexpr std::size_t chunk = 256;
  // 600 bytes take three calls, of 256, 256 and 88. After a failure the front of the caller's
  // buffer may already be filled.
  while (!out.empty()) {
    const std::size_t n = std::min(chunk, out.size());
    if (::getentropy(out.data(), n) != 0) return std::unexpected(last_error());
    out = out.subspan(n);
  }
  return {};
}

SysResult<void> link_without_replace(const std::filesystem::path& existing, const std::filesystem::path& link) {
  // With flags 0, a symbolic link at existing is not followed; the new name refers to the link
  // itself.
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) != 0) return std::unexpected(last_error());
  return {};
}

SysResult<UniqueFd> lock_file(const std::filesystem::path& path, LockWait wait) {
  // Opened without O_TRUNC, so what an existing lock file holds is kept.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, private_file_mode);
  if (fd < 0) return std::unexpected(last_error());
  UniqueFd guard(fd);
  const int op = LOCK_EX | (wait == LockWait::no_wait ? LOCK_NB : 0);
  // flock ties the lock to this open of the file, so a second lock_file on the same path conflicts
  // even within one process.
  while (::flock(fd, op) != 0) {
    if (errno == EINTR) continue;
    return std::unexpected(last_error());
  }
  return guard;
}

bool is_lock_held(std::error_code error) {
  // The two conditions come from EWOULDBLOCK and EAGAIN, which POSIX allows to be different
  // numbers.
  return error == std::errc::operation_would_block || error == std::errc::resource_unavailable_try_again;
}

}  // namespace base
