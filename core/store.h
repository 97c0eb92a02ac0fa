#pragma once
// The on-disk store: the data folder, one folder per phone, the phone's
// write lock, and the one safe way every store file is written (a new
// temporary file beside the target, flushed to disk, renamed or hard-linked
// into place, then the folder flushed), so a reader only ever sees a whole
// old file or a whole new one.
//
// Everything the store creates holds the person's data, so files are made
// 0600 and folders 0700.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/platform.h"
#include "core/store_fwd.h"

namespace core {

struct StoreError {
  // memory_busy: memory.lock stayed held past the memory's wait, so the phone's
  // memory could not be updated; no write is implied.
  enum class Kind { busy, pending_exists, io, format, memory_busy };

  Kind kind = Kind::io;
  std::filesystem::path path;  // io, format: the file or folder the failed step touched
  std::error_code error;       // io: the operating system's error
  std::string message;         // format: the reader's or writer's message

  static StoreError busy() { return {Kind::busy, {}, {}, {}}; }
  static StoreError pending_exists() { return {Kind::pending_exists, {}, {}, {}}; }
  static StoreError memory_busy() { return {Kind::memory_busy, {}, {}, {}}; }
  static StoreError io(std::filesystem::path path, std::error_code error) {
    return {Kind::io, std::move(path), error, {}};
  }
  static StoreError format(std::filesystem::path path, std::string message) {
    return {Kind::format, std::move(path), {}, std::move(message)};
  }

  // "another Plinkora process is writing to this device",
  // "a pending write is already recorded for this device",
  // "another Plinkora process is updating its memory of this device",
  // or the path, ": " and the system's or reader's text.
  std::string text() const;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

// The data folder: $HOME/Library/Application Support/Plinkora on macOS,
// $XDG_DATA_HOME/plinkora (default $HOME/.local/share/plinkora) elsewhere,
// with the same layout inside; nullopt when HOME is needed and unset or
// empty. Creates nothing.
std::optional<std::filesystem::path> store_root();
// Where icons and wallpapers are cached: the data folder on macOS,
// $XDG_CACHE_HOME/plinkora (default $HOME/.cache/plinkora) elsewhere.
std::optional<std::filesystem::path> cache_root();

// store_root for a run that uses the data: when an earlier version's folder
// (on Linux the macOS path under HOME) exists and the data folder does not,
// it is moved into place once with a rename. When the rename fails (another
// file system) the earlier folder is used where it is, as `in_place`.
struct StoreRoot {
  std::filesystem::path path;
  std::optional<std::filesystem::path> moved_from;  // set when it was moved now
  bool in_place = false;                            // the earlier folder, not moved
};
std::optional<StoreRoot> open_store_root();

// Every character that is not an ASCII letter, digit or "-" becomes one "_"
// (a character of several UTF-8 bytes too; a byte that is not part of a
// well-formed character counts as one); the empty result is "_". Distinct
// udids may share a name.
std::string file_safe_udid(std::string_view udid);

// <data>/devices/<file_safe_udid>, created with its missing parents.
StoreResult<std::filesystem::path> device_folder(const std::filesystem::path& data_folder, std::string_view udid);

// Holds the phone's write lock (an exclusive flock on the device folder's
// `lock` file) until destroyed. The lock belongs to the open file, so a
// second lock_device for the same phone is Busy even in this process, and
// the system drops it however the process ends. The file is never deleted.
class DeviceLock {
public:
  explicit DeviceLock(base::UniqueFd fd) : fd_(std::move(fd)) {}

private:
  base::UniqueFd fd_;
};

// Takes the lock without waiting: Busy when it is held elsewhere, Io with
// the lock file's path when the file cannot be opened or locked. Once held,
// removes the store's own temporary files (".<name>.<pid>.<n>.tmp") older
// than a minute from the device folder and its backup shelves: a run killed
// while writing leaves them, and no later write would.
StoreResult<DeviceLock> lock_device(const std::filesystem::path& data_folder, std::string_view udid);

// A data folder that is thrown away when its run ends (the demo's) needs no
// survival of a power cut. While one of these lives, store writes inside its
// folder take every step as usual (temporary file, rename, the same errors)
// but skip the flushes to disk, which would cost a demo command more than
// all its other work.
class UnflushedDataFolder {
public:
  explicit UnflushedDataFolder(std::filesystem::path folder);
  ~UnflushedDataFolder();
  UnflushedDataFolder(const UnflushedDataFolder&) = delete;
  UnflushedDataFolder& operator=(const UnflushedDataFolder&) = delete;

private:
  std::filesystem::path folder_;
};

// Whether `path` lies inside a folder that an UnflushedDataFolder names.
bool store_flushes_skipped(const std::filesystem::path& path);

// Writes the record as pretty JSON (no newline at the end) in place of any
// file at `path`: base::atomic_write, rename, folder flush. A failed flush of the
// folder is reported although the new file is in place.
StoreResult<void> write_json(const std::filesystem::path& path, const nlohmann::ordered_json& record);

}  // namespace core
