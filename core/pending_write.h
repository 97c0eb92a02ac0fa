#pragma once
// The marker of an unfinished write: pending-write.json in the phone's
// device folder. It is written just before anything is sent to the phone and
// removed only once the write's end is known; while it exists, further writes
// to the phone are refused.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "core/store.h"

namespace core {

struct PendingWrite {
  std::string udid;
  // When the write (or the rollback) started, UTC to whole seconds:
  // 2025-03-01T08:05:09Z.
  std::string started_at;
  // "apply" or "restore" when created; later "ignored" or "rollback".
  std::string kind;
  // Full path of the property-list file of the backup taken just before the
  // write; its stem is the backup id.
  std::string backup;
  // Fingerprints, without widget and stack ids, of the layout before the
  // write and of the layout being written.
  std::string before;
  std::string target;

  friend bool operator==(const PendingWrite&, const PendingWrite&) = default;
};

// The marker as JSON, members in declaration order.
nlohmann::ordered_json to_json(const PendingWrite& marker);
// All six members required and strings; unknown members skipped; repeats refused.
base::JsonResult<PendingWrite> read_pending_write_json(const base::JsonNode& node);

// <device folder>/pending-write.json; creates the device folder.
StoreResult<std::filesystem::path> pending_write_path(const std::filesystem::path& data_folder, std::string_view udid);

// Records the marker of marker.udid only if there is none: the bytes go to a
// temporary file that is hard-linked into place, so of two racing writers
// exactly one succeeds and the other gets PendingExists, with the existing
// marker unchanged.
StoreResult<void> create_pending_write(const std::filesystem::path& data_folder, const PendingWrite& marker);

// Records the marker of marker.udid, replacing any earlier one whole.
StoreResult<void> write_pending_write(const std::filesystem::path& data_folder, const PendingWrite& marker);

// The marker; nullopt when there is none; Format when the file is damaged.
StoreResult<std::optional<PendingWrite>> read_pending_write(const std::filesystem::path& data_folder, std::string_view udid);

// Deletes the marker; no marker is no error.
StoreResult<void> remove_pending_write(const std::filesystem::path& data_folder, std::string_view udid);

}  // namespace core
