#pragma once
// Backups: each saved layout is a pair of files in a folder of the phone's
// device folder, an XML property list (the icon state, one tab per level)
// and a JSON sidecar saying where, when and why it was saved:
//
//   backups/20260301T093000Z-before-apply.plist
//   backups/20260301T093000Z-before-apply.json
//   backups/20260301T093000Z-before-apply-2.plist   (same second and reason)
//
// The base name is created_at without its "-" and ":", "-", then the reason
// made file-safe; the property list is hard-linked into place, so a pair is
// never overwritten, and the sidecar follows by rename. A pair without its
// sidecar is not a backup. Backups are opened only by id, within the
// phone's own `backups` folder; the store never opens a path handed to it.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "core/device_records.h"
#include "core/store.h"
#include "plist/value.h"

namespace core {

enum class BackupContents { before_write, landed_wrongly, other };

// "before_write", "landed_wrongly", "other".
std::string_view to_string(BackupContents contents);

// "before-..." is before_write, exactly "after-mismatch" is landed_wrongly,
// anything else other.
BackupContents contents_for_reason(std::string_view reason);

// What the caller says about a layout it saves.
struct BackupFacts {
  DeviceInfo device;
  std::vector<InstalledApp> installed_apps;
  std::string created_at;  // UTC to whole seconds: 2026-03-01T09:30:00Z
  std::string reason;      // "before-apply", "before-restore", "after-mismatch", "demo-sample"
  std::string fingerprint;

  friend bool operator==(const BackupFacts&, const BackupFacts&) = default;
};

struct Sidecar : BackupFacts {
  BackupContents contents = BackupContents::other;

  friend bool operator==(const Sidecar&, const Sidecar&) = default;
};

// Members in the order device, installed_apps, created_at, reason,
// fingerprint, contents.
nlohmann::ordered_json to_json(const Sidecar& sidecar);
// A missing or null `contents` follows from the reason; every other member is
// required; unknown members are skipped; repeats are refused.
base::JsonResult<Sidecar> read_sidecar_json(const base::JsonNode& node);

struct StoredBackup {
  plist::Value property_list;
  Sidecar sidecar;
  std::filesystem::path path;  // the property-list file

  std::string id() const;
};

// Where a pair goes: `backups` is listed and offered for restore;
// `diagnostics` keeps layouts that landed wrongly and is never listed.
enum class BackupShelf { backups, diagnostics };

// Saves into the `backups` folder of facts.device.udid, with contents from
// the reason; returns the property-list file's path.
StoreResult<std::filesystem::path> save_backup(const std::filesystem::path& data_folder,
                                               const plist::Value& property_list, const BackupFacts& facts);

// Writes one pair onto the shelf of facts.device.udid, taking the first free
// name ("-2", "-3", ... after the base name). A failed sidecar write leaves
// the property list without a sidecar (not a backup) and is reported.
StoreResult<std::filesystem::path> write_backup_files(const std::filesystem::path& data_folder, BackupShelf shelf,
                                                      const plist::Value& property_list, const BackupFacts& facts,
                                                      BackupContents contents);

// A phone's backups and what its folder held besides them.
struct BackupListing {
  std::vector<StoredBackup> backups;
  std::size_t unreadable = 0;    // pairs that could not be read (damaged, no sidecar)
  std::size_t other_device = 0;  // readable pairs whose sidecar names another phone
};

// Every readable backup of the phone whose sidecar names it, newest first:
// by created_at, then by file modification time (files without one last),
// then in listing order. The others are only counted. No `backups` folder
// is an empty listing (and listing does not create it).
StoreResult<BackupListing> list_backups(const std::filesystem::path& data_folder, std::string_view udid);
// list_backups' backups.
StoreResult<std::vector<StoredBackup>> load_backups(const std::filesystem::path& data_folder, std::string_view udid);

// The first of load_backups that is not landed_wrongly.
StoreResult<std::optional<StoredBackup>> newest_readable_backup(const std::filesystem::path& data_folder,
                                                                std::string_view udid);

// One backup of the phone by id. An id that is not one this store makes
// (anything but ASCII letters, digits, "-" and "_") is refused with Format
// before any file is touched; a missing or damaged pair says why.
StoreResult<StoredBackup> read_backup(const std::filesystem::path& data_folder, std::string_view udid,
                                      std::string_view id);

// The stem of the file name as text (bytes that are not UTF-8 become
// U+FFFD); empty for a path without a file name.
std::string backup_id_of(const std::filesystem::path& path);

// Whether `id` has the shape of the names this store makes: non-empty, at
// most 255 bytes, only ASCII letters, digits, "-" and "_" (so no separator,
// no dot, no "..").
bool is_backup_id(std::string_view id);

// A short text for people: the landed-wrongly sentence whatever the reason;
// otherwise by reason, else the reason with dashes as spaces.
std::string backup_reason_text(std::string_view reason, BackupContents contents);

// Every "-" replaced by a space.
std::string dashes_to_spaces(std::string_view text);

}  // namespace core
