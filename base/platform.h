#pragma once
// The few operating-system services the store and the runtime need, behind
// one header; each platform has its own implementation file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace base {

template <class T>
using SysResult = std::expected<T, std::error_code>;

// Owns a file descriptor; closes it on destruction.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports the error close gives (a late write error).
  SysResult<void> close();

private:
  int fd_ = -1;
};

// Permission bits for anything that holds the person's data.
inline constexpr unsigned private_file_mode = 0600;
inline constexpr unsigned private_folder_mode = 0700;

// Opens `path` for writing, creating it with private_file_mode; fails with
// file_exists when it is there already.
SysResult<UniqueFd> create_private_file(const std::filesystem::path& path);
// Creates the folder and its missing parents with private_folder_mode.
SysResult<void> create_private_folders(const std::filesystem::path& path);

// The whole file's bytes, retrying interrupted reads. A file (or an endless
// stream such as /dev/zero) with more than `limit` bytes fails with
// file_too_large once that many have been read, so memory stays bounded.
SysResult<std::string> read_whole_file(const std::filesystem::path& path,
                                       std::size_t limit = static_cast<std::size_t>(-1));

// Writes all of `bytes`, retrying short writes and interruptions.
SysResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);

// Forces the file's data to stable storage: F_FULLFSYNC where the system has
// it (a plain fsync there only reaches the drive's cache), fsync elsewhere.
SysResult<void> full_flush(int fd);
// Flushes a folder so a rename or link inside it survives power loss.
SysResult<void> sync_folder(const std::filesystem::path& folder);

// The steps of atomic_write that touch the temporary file.
enum class AtomicWriteStep { create, write, flush };
// Asked before each step with the temporary file's path; an error it returns
// fails the step as though the system had reported it (the store's tests
// provoke failures this way, running as root where permissions cannot).
using AtomicWriteCheck = std::function<std::optional<std::error_code>(AtomicWriteStep step,
                                                                      const std::filesystem::path& temporary)>;
struct AtomicWriteError {
  std::filesystem::path temporary;
  std::error_code error;
};
// Whether atomic_write forces the file to stable storage before it returns;
// `skip` is for files that need not survive a power cut.
enum class AtomicWriteFlush { to_disk, skip };
// Writes `bytes` to a new private file ".<name>.<pid>.<counter>.tmp" beside
// `target` and flushes it to disk; returns its path for the caller to rename
// or link into place. On failure no temporary file is left behind.
std::expected<std::filesystem::path, AtomicWriteError> atomic_write(
    const std::filesystem::path& target, std::string_view bytes, const AtomicWriteCheck& check = {},
    AtomicWriteFlush flush = AtomicWriteFlush::to_disk);

// Makes `link` a second name of `existing`; never replaces: fails with
// file_exists when `link` is already there.
SysResult<void> link_without_replace(const std::filesystem::path& existing, const std::filesystem::path& link);

enum class LockWait { no_wait, wait };
// Opens (creating with private_file_mode) and takes an exclusive flock on
// `path`. With no_wait a lock held elsewhere fails at once with
// is_lock_held(error) true. The lock lasts as long as the descriptor.
SysResult<UniqueFd> lock_file(const std::filesystem::path& path, LockWait wait);
bool is_lock_held(std::error_code error);

// TMPDIR when it names an existing folder by an absolute path, else the
// system's per-user temporary folder where there is one, else "/tmp". Never
// creates anything: a TMPDIR that is missing, relative (it would follow the
// current folder) or not a folder is passed over.
std::filesystem::path temporary_folder();
// The TMPDIR part of temporary_folder, shared by the platforms.
std::optional<std::filesystem::path> temporary_folder_from_environment();

// Where a program keeps its own files for this user, from the environment.
// On macOS: data in $HOME/Library/Application Support/<mac_name>, caches
// inside it too. Elsewhere the XDG base folders: $XDG_DATA_HOME/<name> and
// $XDG_CACHE_HOME/<name>, each variable passed over for $HOME/.local/share
// or $HOME/.cache when it is unset, empty or relative (the XDG rule). Creates
// nothing.
struct ProgramFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
  // Where an earlier version kept the data on this platform when it is not
  // `data` (on Linux, the macOS path under HOME); none on macOS.
  std::optional<std::filesystem::path> earlier_data;
};
// None when HOME is needed (unset or empty) for the data folder; a cache
// folder that cannot be found is the data folder.
std::optional<ProgramFolders> program_folders(std::string_view mac_name, std::string_view name);

// Sets the allocator up for a program that builds and drops trees of many
// small values: freed memory is kept for reuse rather than handed back to
// the system and faulted in again, and large buffers come from the heap.
// Call once, before any other thread starts.
void tune_allocator();

// Fills `out` from the system's random source.
SysResult<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace base
