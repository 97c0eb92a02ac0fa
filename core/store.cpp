/*
 * Finds the data folder, gives each device a locked folder in it, and replaces files so that a
 * failure before the rename leaves the old one untouched. A JSON write passes through
 * atomic_write, which yields a temporary file, then a rename, then sync_folder. The file steps ask
 * injected_fault first, so a test hook can fail them in place of the system call. Two process-wide
 * values, the hook and the list of unflushed folders, each have their own mutex. Failures travel
 * back as StoreError values carrying the path of the step that failed.
 */
#include "core/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "base/json_write.h"
#include "base/result.h"
#include "base/text.h"
#include "core/store_internal.h"

namespace core {

using store_internal::injected_fault;
using store_internal::StoreStep;

namespace store_internal {
namespace {

// Reads errno, so it must run straight after the failed call, before another call can overwrite
// it.
std::error_code last_error() { return {errno, std::generic_category()}; }

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

// Read or write only with hook_mutex held. An empty function means no step is made to fail.
FaultHook& hook_slot() {
  static FaultHook hook;
  return hook;
}

}  // namespace

ScopedFaultHook::ScopedFaultHook(FaultHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

ScopedFaultHook::~ScopedFaultHook() {
  std::lock_guard lock(hook_mutex());
  // Clears the slot instead of restoring an earlier hook, so nested hooks would not come back:
  // after the inner one ends, none is installed.
  hook_slot() = nullptr;
}

std::optional<std::error_code> injected_fault(StoreStep step, const std::filesystem::path& path) {
  FaultHook hook;
  {
    std::lock_guard lock(hook_mutex());
    // A copy, so the call below still has a live hook if its ScopedFaultHook is destroyed on
    // another thread in the meantime.
    hook = hook_slot();
  }
  // Called outside the mutex: a hook that blocks must not stall other threads.
  if (!hook) return std::nullopt;
  return hook(step, path);
}

StoreResult<void> create_folders(const std::filesystem::path& folder) {
  if (auto fault = injected_fault(StoreStep::create_folder, folder)) return std::unexpected(StoreError::io(folder, *fault));
  if (auto r = base::create_private_folders(folder); !r) return std::unexpected(StoreError::io(folder, r.error()));
  return {};
}

StoreResult<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  if (auto fault = injected_fault(StoreStep::read, path)) return std::unexpected(StoreError::io(path, *fault));
  auto bytes = base::read_whole_file(path);
  if (!bytes) {
    // A missing file is a success holding nullopt, distinct from an empty file, which gives an
    // empty string. Callers must test both the result and the optional inside it.
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return std::unexpected(StoreError::io(path, bytes.error()));
  }
  return std::optional<std::string>(std::move(*bytes));
}

base::SysResult<void> remove_file(const std::filesystem::path& path) {
  if (auto fault = injected_fault(StoreStep::remove, path)) return std::unexpected(*fault);
  // ENOENT counts as done, so a cleanup may run twice or race with another remover without
  // reporting an error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return {};
}

base::SysResult<void> link_file(const std::filesystem::path& existing, const std::filesystem::path& link) {
  // The hook is given the new name, not the existing file, matching the path that the step
  // creates.
  if (auto fault = injected_fault(StoreStep::link, link)) return std::unexpected(*fault);
  return base::link_without_replace(existing, link);
}

base::SysResult<base::UniqueFd> open_lock(const std::filesystem::path& path, base::LockWait wait) {
  if (auto fault = injected_fault(StoreStep::open_lock, path)) return std::unexpected(*fault);
  return base::lock_file(path, wait);
}

// Leaves the target as it was and returns the temporary file's path. The caller must then rename
// or link that file into place and flush the folder; write_json shows the full sequence.
StoreResult<std::filesystem::path> atomic_write(const std::filesystem::path& target, std::string_view bytes) {
  // Translates each step of the base writer into the store's own step, so one hook covers these
  // and the store's other file steps.
  const auto check = [](base::AtomicWriteStep step, const std::filesystem::path& temporary) {
    switch (step) {
      case base::AtomicWriteStep::create: return injected_fault(StoreStep::create_temporary, temporary);
      case base::AtomicWriteStep::write: return injected_fault(StoreStep::write_temporary, temporary);
      case base::AtomicWriteStep::flush: return injected_fault(StoreStep::flush_temporary, temporary);
    }
    return std::optional<std::error_code>();
  };
  const base::AtomicWriteFlush flush =
      store_flushes_skipped(target) ? base::AtomicWriteFlush::skip : base::AtomicWriteFlush::to_disk;
  auto temporary = base::atomic_write(target, bytes, check, flush);
  // The error names the temporary file, since the target has not been touched at this point.
  if (!temporary) return std::unexpected(StoreError::io(temporary.error().temporary, temporary.error().error));
  return std::move(*temporary);
}

StoreResult<void> sync_folder(const std::filesystem::path& folder) {
  if (auto fault = injected_fault(StoreStep::sync_folder, folder)) return std::unexpected(StoreError::io(folder, *fault));
  // Comes after the fault check, so a test can make this step fail even in a folder whose flushes
  // are skipped.
  if (store_flushes_skipped(folder)) return {};
  if (auto r = base::sync_folder(folder); !r) return std::unexpected(StoreError::io(folder, r.error()));
  return {};
}

StoreResult<base::JsonNode> parse_store_json(const std::filesystem::path& path, std::string_view text) {
  auto node = base::parse_json_document(text);
  if (!node) return std::unexpected(format_error(path, node.error(), text));
  return std::move(*node);
}

// Needs the same text the reader was given, because the error's position is turned into a line and
// column from it.
StoreError format_error(const std::filesystem::path& path, const base::JsonReadError& error, std::string_view text) {
  return StoreError::format(path, base::format_json_error(error, text));
}

}  // namespace store_internal

namespace {

std::mutex& unflushed_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::filesystem::path>& unflushed_folders() {
  static std::vector<std::filesystem::path> folders;
  return folders;
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Compares whole path components, not characters: "/tmp/demo" contains "/tmp/demo/devices" and
  // itself, but not "/tmp/demo2". The comparison is lexical, so links and ".." are not resolved
  // and both paths must be spelled the same way.
  const auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return in_folder == folder.end();
}

}  // namespace

UnflushedDataFolder::UnflushedDataFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::lock_guard lock(unflushed_mutex());
  unflushed_folders().push_back(folder_);
}

UnflushedDataFolder::~UnflushedDataFolder() {
  std::lock_guard lock(unflushed_mutex());
  auto& folders = unflushed_folders();
  // Erases one entry only. If two objects name the same folder, it is listed twice and flushes
  // stay off until both are gone.
  if (auto it = std::find(folders.begin(), folders.end(), folder_); it != folders.end()) folders.erase(it);
}

bool store_flushes_skipped(const std::filesystem::path& path) {
  std::lock_guard lock(unflushed_mutex());
  for (const std::filesystem::path& folder : unflushed_folders())
    if (inside(path, folder)) return true;
  return false;
}

std::string StoreError::text() const {
  switch (kind) {
    case Kind::busy: return "another Plinkora process is writing to this device";
    case Kind::pending_exists: return "a pending write is already recorded for this device";
    case Kind::io: return path.string() + ": " + error.message();
    case Kind::format: return path.string() + ": " + message;
    case Kind::memory_busy: return "another Plinkora process is updating its memory of this device";
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler can warn
  // when a new Kind lacks its text.
  return {};
}

namespace {

// The first name is used for the folders on macOS, the second elsewhere.
std::optional<base::ProgramFolders> store_folders() { return base::program_folders("Plinkora", "plinkora"); }

// Removes `folder` and then its parents up to `stop` while each is empty.
void remove_empty_folders(std::filesystem::path folder, const std::filesystem::path& stop) {
  std::error_code error;
  while (folder != stop && folder.has_relative_path() && std::filesystem::is_empty(folder, error) && !error) {
    if (!std::filesystem::remove(folder, error) || error) return;
    folder = folder.parent_path();
  }
}

}  // namespace

std::optional<std::filesystem::path> store_root() {
  std::optional<base::ProgramFolders> folders = store_folders();
  if (!folders) return std::nullopt;
  return std::move(folders->data);
}

std::optional<std::filesystem::path> cache_root() {
  std::optional<base::ProgramFolders> folders = store_folders();
  if (!folders) return std::nullopt;
  return std::move(folders->cache);
}

std::optional<StoreRoot> open_store_root() {
  std::optional<base::ProgramFolders> folders = store_folders();
  if (!folders) return std::nullopt;
  // The normal answer, returned by each early exit below. It changes only when an earlier folder
  // really has to be moved or used in place.
  StoreRoot root{.path = folders->data, .moved_from = std::nullopt, .in_place = false};
  if (!folders->earlier_data || *folders->earlier_data == folders->data) return root;
  const std::filesystem::path& earlier = *folders->earlier_data;
  std::error_code error;
  // An existing data folder wins over the earlier one, so the two are never merged. When its
  // existence cannot be determined, nothing is moved either.
  if (std::filesystem::exists(folders->data, error) || error) return root;
  if (!std::filesystem::is_directory(earlier, error) || error) return root;
  // Both sit under HOME, so usually on one file system: a rename moves the
  // folder whole, never half of it.
  std::filesystem::create_directories(folders->data.parent_path(), error);
  // The rename is tried only if the parent folders could be made. A failure of either step leaves
  // its code in error and leads to the in_place branch.
  if (!error) std::filesystem::rename(earlier, folders->data, error);
  if (error) {
    // The data still sits in the earlier folder. Returning the new path here would make the store
    // look empty to this run.
    root.path = earlier;
    root.in_place = true;
    return root;
  }
  root.moved_from = earlier;
  // The folders above it were made only for it on this platform.
  if (const char* home = std::getenv("HOME")) remove_empty_folders(earlier.parent_path(), home);
  return root;
}

// For example, "a:é" becomes "a__": the colon gives one "_" and the two bytes of "é" give one
// more. Dots and slashes are replaced too, so the result is a single path component and cannot be
// "..".
std::string file_safe_udid(std::string_view udid) {
  std::string out;
  out.reserve(udid.size());
  std::size_t i = 0;
  while (i < udid.size()) {
    const auto c = static_cast<unsigned char>(udid[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // One "_" per character. Each byte of an ill-formed sequence counts as
    // a character of its own, not the maximal subpart lossy text uses: the
    // name picks a folder already on disk, so it must never change.
    const base::DecodedChar decoded = base::next_code_point(udid, i);
    out += '_';
    // A three-byte character cut after two bytes therefore gives two "_", one for each stray byte.
    i += decoded.well_formed ? decoded.length : 1;
  }
  // An empty name would make device_folder return the shared "devices" folder itself.
  if (out.empty()) out = "_";
  return out;
}

StoreResult<std::filesystem::path> device_folder(const std::filesystem::path& data_folder, std::string_view udid) {
  auto folder = data_folder / "devices" / file_safe_udid(udid);
  TRY_VOID(store_internal::create_folders(folder));
  return folder;
}

namespace {

// A write's temporary file older than this is one a killed run left: the
// store's writes take milliseconds, so no live write holds one this long.
constexpr auto stale_temporary_age = std::chrono::minutes(1);

bool all_digits(std::string_view text) {
  // The empty check matters because all_of is true for an empty range, which would accept a name
  // with nothing after its dot.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names atomic_write gives: ".<name>.<pid>.<counter>.tmp".
bool is_temporary_name(std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(suffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(suffix.size());
  // Splits from the right because the target's name may hold dots itself: ".a.json.412.7.tmp" is
  // trimmed to "a.json.412.7", then yields counter 7, pid 412 and the name "a.json".
  const auto counter_dot = name.rfind('.');
  if (counter_dot == std::string_view::npos || !all_digits(name.substr(counter_dot + 1))) return false;
  name = name.substr(0, counter_dot);
  const auto pid_dot = name.rfind('.');
  // A dot at position 0 would mean an empty target name, so that is refused.
  return pid_dot != std::string_view::npos && pid_dot > 0 && all_digits(name.substr(pid_dot + 1));
}

// Best effort: a file that cannot be listed, dated or removed stays.
void remove_stale_temporaries(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return;
  // Taken from the file clock so it can be subtracted from last_write_time. One reading serves the
  // whole sweep.
  const auto now = std::filesystem::file_time_type::clock::now();
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return;
    const std::filesystem::path& path = it->path();
    // The name is tested first, so files that do not match are never dated or removed. A folder
    // with a matching name is left alone.
    if (!is_temporary_name(path.filename().string()) || !it->is_regular_file(error) || error) continue;
    const auto modified = std::filesystem::last_write_time(path, error);
    // A file dated in the future has a negative age and so stays.
    if (error || now - modified < stale_temporary_age) continue;
    (void)store_internal::remove_file(path);
  }
}

}  // namespace

// The order matters: the folder must exist before its lock file can be opened, and the sweep waits
// until the lock is held, so a caller that finds the device busy deletes nothing.
StoreResult<DeviceLock> lock_device(const std::filesystem::path& data_folder, std::string_view udid) {
  const auto folder = TRY(device_folder(data_folder, udid));
  const auto path = folder / "lock";
  auto fd = store_internal::open_lock(path, base::LockWait::no_wait);
  if (!fd) {
    // Only a lock held elsewhere becomes busy, which a caller may retry later; other failures keep
    // the system's error.
    if (base::is_lock_held(fd.error())) return std::unexpected(StoreError::busy());
    return std::unexpected(StoreError::io(path, fd.error()));
  }
  // A run killed inside a backup or marker write left its temporary file.
  for (const char* shelf : {"", "backups", "diagnostics"}) remove_stale_temporaries(folder / shelf);
  // The descriptor moves into the result, so the lock lasts as long as the caller keeps that
  // object. Discarding it releases the lock at once.
  return DeviceLock(std::move(*fd));
}

StoreResult<void> write_json(const std::filesystem::path& path, const nlohmann::ordered_json& record) {
  // The record is turned into text before a file is made, so the disk is untouched until all the
  // bytes are ready.
  const std::string bytes = base::pretty_json(record);
  const auto temporary = TRY(store_internal::atomic_write(path, bytes));
  std::error_code error;
  // An injected fault takes the place of the rename, which is then not attempted, and both kinds
  // of failure share the cleanup below.
  if (auto fault = injected_fault(StoreStep::rename, path)) {
    error = *fault;
  } else if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::error_code(errno, std::generic_category());
  }
  if (error) {
    (void)store_internal::remove_file(temporary);
    // Reports the rename's error with the target's path. The result of removing the temporary file
    // is dropped so that it cannot hide this error.
    return std::unexpected(StoreError::io(path, error));
  }
  // Flushed last, because the folder entry to be made durable exists only after the rename. A bare
  // name such as "a.json" has no parent path, so the current folder is flushed.
  return store_internal::sync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
}

}  // namespace core
