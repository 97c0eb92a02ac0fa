#pragma once
// Shared by the store's files: the file steps every store operation goes
// through, and the seam that lets tests make a chosen step fail (the tests
// run as root, where permissions cannot provoke the errors).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/json_read.h"
#include "base/platform.h"
#include "core/store.h"

namespace core::store_internal {

enum class StoreStep {
  create_folder,     // a folder and its missing parents
  open_lock,         // opening and locking a lock file
  create_temporary,  // creating the temporary file
  write_temporary,   // writing its bytes
  flush_temporary,   // flushing it to disk
  rename,            // moving it over the target
  link,              // hard-linking it to a name that must not exist yet
  sync_folder,       // flushing a folder
  read,              // reading a whole file
  remove,            // deleting a file
  list,              // listing a folder
};

// Called before each step with the path the step touches; an error makes the
// step fail with it as though the system had reported it. A hook may also
// block, to stop a process at a chosen point.
using FaultHook = std::function<std::optional<std::error_code>(StoreStep step, const std::filesystem::path& path)>;

// Installs a hook for its lifetime (tests only; one at a time).
class ScopedFaultHook {
public:
  explicit ScopedFaultHook(FaultHook hook);
  ~ScopedFaultHook();
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
};

// The error the installed hook chooses for this step, if any.
std::optional<std::error_code> injected_fault(StoreStep step, const std::filesystem::path& path);

// Creates the folder and its missing parents (0700); Io with its path.
StoreResult<void> create_folders(const std::filesystem::path& folder);

// The whole file, nullopt when it does not exist, Io with its path otherwise.
StoreResult<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// base::atomic_write with the store's fault seam; Io with the temporary
// file's path.
StoreResult<std::filesystem::path> atomic_write(const std::filesystem::path& target, std::string_view bytes);

// Flushes the folder's entries (renames, links) to disk; Io with its path.
StoreResult<void> sync_folder(const std::filesystem::path& folder);

// Deletes the file; a missing file is not an error.
base::SysResult<void> remove_file(const std::filesystem::path& path);

// Hard-links `existing` to `link`; file_exists when `link` is taken.
base::SysResult<void> link_file(const std::filesystem::path& existing, const std::filesystem::path& link);

// Opens (0600) and flocks the file; the raw system error on failure so the
// caller can tell a held lock apart.
base::SysResult<base::UniqueFd> open_lock(const std::filesystem::path& path, base::LockWait wait);

// Parses a store file's text; Format with `path` and the reader's message
// (with its line and column) on failure.
StoreResult<base::JsonNode> parse_store_json(const std::filesystem::path& path, std::string_view text);

// Turns a record reader's error into Format with the file's path.
StoreError format_error(const std::filesystem::path& path, const base::JsonReadError& error, std::string_view text);

}  // namespace core::store_internal
