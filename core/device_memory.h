#pragma once
// What the program has seen of a phone's web clips, Safari web apps and
// widgets' selected elements, kept in the device folder's memory.json so a
// later write still knows them when they are no longer on the pages.
// Entries are added and updated, never removed. Every read-modify-write of
// the file holds an exclusive lock on memory.lock, across processes.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "core/store.h"

namespace core {

struct Layout;  // core/model.h

struct RememberedWebClip {
  std::optional<std::string> name;
  std::optional<std::string> url;  // never kept for Safari web apps

  friend bool operator==(const RememberedWebClip&, const RememberedWebClip&) = default;
};

// Keyed by item id. std::string compares as unsigned bytes, so the maps
// (and the file's members) are in byte order of the ids.
struct DeviceMemory {
  std::map<std::string, std::string> widget_element_ids;
  std::map<std::string, RememberedWebClip> web_clips;
  std::map<std::string, RememberedWebClip> web_apps;

  friend bool operator==(const DeviceMemory&, const DeviceMemory&) = default;
};

// The three members in this order; a clip's members only when present.
nlohmann::ordered_json to_json(const DeviceMemory& memory);
// Each member may be missing (empty); unknown members are skipped; a member
// given twice or of the wrong type fails. Inside the maps a repeated id keeps
// its last value.
base::JsonResult<DeviceMemory> read_device_memory_json(const base::JsonNode& node);

// The memory in the file; nullopt when there is no file; Io when it cannot
// be read; Format when it does not parse.
StoreResult<std::optional<DeviceMemory>> read_device_memory(const std::filesystem::path& path);
// write_json: temporary file, flush, rename, folder flush.
StoreResult<void> write_device_memory(const std::filesystem::path& path, const DeviceMemory& memory);

// Adds what the layout shows (every placed item, folders' contents too):
// widgets' userSelectedElementIdentifier, web clips' names and webClipURL,
// Safari web apps' names. True when an entry was new or changed.
bool remember_from_layout(DeviceMemory& memory, const Layout& layout);

struct MemoryUpdate {
  DeviceMemory memory;
  // Set when memory.json was damaged: it was moved aside (or could not be)
  // and the memory started again empty. A sentence for the person.
  std::optional<std::string> note;
};

// How long an update waits for another holder of memory.lock in total by
// default. Holders keep it only for one read and rewrite of a small file.
inline constexpr std::chrono::milliseconds memory_lock_wait{5000};

// Remembers the layout in the phone's memory under memory.lock and returns
// the updated memory; the file is rewritten only when something changed.
// The lock is tried without blocking, again and again with short pauses, for
// at most `max_wait` in total (0: one try), then the update fails with MemoryBusy;
// so a caller's own time limit is never held up for long.
//
// A damaged memory.json does not stop the update: it is renamed to
// memory-damaged-<stamp>.json beside it, the memory starts again empty, and
// the result's note says so.
StoreResult<MemoryUpdate> update_device_memory(const std::filesystem::path& data_folder, std::string_view udid,
                                               const Layout& layout,
                                               std::chrono::milliseconds max_wait = memory_lock_wait);

// One try: nullopt at once when another holder has memory.lock, for callers
// that wait on their own timers between tries.
StoreResult<std::optional<MemoryUpdate>> try_update_device_memory(const std::filesystem::path& data_folder,
                                                                  std::string_view udid, const Layout& layout);

}  // namespace core
