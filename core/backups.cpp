/*
 * Writes and reads a phone's saved layouts as a property list plus a JSON sidecar of the same
 * stem. Writing links the property list under a free name and then writes the sidecar, so a pair
 * counts as complete only once the sidecar is there. Listing and reading by id share
 * read_backup_file, which refuses a pair lacking either half. load_backups and
 * newest_readable_backup rest on the order list_backups sorts into. Nothing is kept in memory
 * between calls; the folders are the only shared state.
 */
#include "core/backups.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "base/json_write.h"
#include "base/result.h"
#include "base/text.h"
#include "core/store_internal.h"
#include "plist/codec.h"

namespace core {

using namespace store_internal;

namespace {

// Indexed by the enumerator's value: to_string looks words up here and read_sidecar_json casts the
// index back, so the order must match BackupContents.
constexpr std::array<std::string_view, 3> contents_words = {"before_write", "landed_wrongly", "other"};

StoreResult<std::filesystem::path> shelf_folder(const std::filesystem::path& data_folder, std::string_view udid,
                                                BackupShelf shelf) {
  return TRY(device_folder(data_folder, udid)) / (shelf == BackupShelf::backups ? "backups" : "diagnostics");
}

// The stamp is created_at without "-" and ":"; anything else that could not
// stand in a file name (a separator above all) becomes "_", which leaves the
// usual UTC texts unchanged.
std::string base_name(std::string_view created_at, std::string_view reason) {
  std::string stamp;
  for (char c : created_at)
    if (c != '-' && c != ':') stamp += c;
  // An empty created_at skips this call, and the base name then starts with the "-" before the
  // reason.
  if (!stamp.empty()) stamp = file_safe_udid(stamp);
  return stamp + "-" + file_safe_udid(reason);
}

// Reads the property list first, then its sidecar, and stops at the first failure, so a caller
// never gets half a pair.
StoreResult<StoredBackup> read_backup_file(const std::filesystem::path& plist_path) {
  auto bytes = read_whole_file(plist_path);
  if (!bytes) return std::unexpected(StoreError::format(plist_path, bytes.error().error.message()));
  // A missing file arrives as a successful read holding no bytes, so it is turned into an error
  // here.
  if (!*bytes)
    return std::unexpected(
        StoreError::format(plist_path, std::make_error_code(std::errc::no_such_file_or_directory).message()));
  auto value = plist::parse_plist(base::as_bytes(**bytes));
  if (!value) return std::unexpected(StoreError::format(plist_path, value.error().message));

  auto sidecar_path = plist_path;
  // Only the last suffix changes, so a numbered "...-before-apply-2.plist" finds its own
  // "...-before-apply-2.json".
  sidecar_path.replace_extension(".json");
  const auto text = TRY(read_whole_file(sidecar_path));
  if (!text) return std::unexpected(StoreError::format(plist_path, "the backup has no sidecar"));
  const auto node = TRY(parse_store_json(sidecar_path, *text));
  auto sidecar = read_sidecar_json(node);
  if (!sidecar) return std::unexpected(format_error(sidecar_path, sidecar.error(), *text));
  return StoredBackup{std::move(*value), std::move(*sidecar), plist_path};
}

}  // namespace

std::string_view to_string(BackupContents contents) { return contents_words[static_cast<std::size_t>(contents)]; }

BackupContents contents_for_reason(std::string_view reason) {
  // The dash is part of the prefix: "before-restore" matches, while plain "before" falls through
  // to other.
  if (reason.starts_with("before-")) return BackupContents::before_write;
  if (reason == "after-mismatch") return BackupContents::landed_wrongly;
  return BackupContents::other;
}

nlohmann::ordered_json to_json(const Sidecar& sidecar) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["device"] = to_json(sidecar.device);
  out["installed_apps"] = to_json(sidecar.installed_apps);
  out["created_at"] = sidecar.created_at;
  out["reason"] = sidecar.reason;
  out["fingerprint"] = sidecar.fingerprint;
  // Stored although the reason often implies it, because callers of write_backup_files may pass
  // contents that differ from what the reason gives.
  out["contents"] = std::string(to_string(sidecar.contents));
  return out;
}

base::JsonResult<Sidecar> read_sidecar_json(const base::JsonNode& node) {
  // A field's position here is the case number in the switch below, so both must change together.
  // The false marks contents as optional.
  static constexpr base::JsonField fields[] = {
      {"device"}, {"installed_apps"}, {"created_at"}, {"reason"}, {"fingerprint"}, {"contents", false},
  };
  Sidecar sidecar;
  // Held apart from the sidecar until all members are read, since the fallback needs the reason
  // and JSON members may come in any order.
  std::optional<BackupContents> contents;
  TRY_VOID(base::read_json_fields(
      node, "struct Sidecar", fields, base::UnknownFields::skip,
      [&](std::size_t field, const base::JsonNode& value) -> base::JsonResult<void> {
        switch (field) {
          case 0: sidecar.device = TRY(read_device_info(value)); return {};
          case 1: sidecar.installed_apps = TRY(read_installed_apps(value)); return {};
          case 2: sidecar.created_at = TRY(base::read_json_string(value)); return {};
          case 3: sidecar.reason = TRY(base::read_json_string(value)); return {};
          case 4: sidecar.fingerprint = TRY(base::read_json_string(value)); return {};
          default: {
            if (value.is_null()) return {};
            if (!value.is_string()) return std::unexpected(base::invalid_type(value, "enum BackupContents"));
            for (std::size_t i = 0; i < contents_words.size(); ++i)
              if (value.string == contents_words[i]) contents = static_cast<BackupContents>(i);
            // A word outside the table fails the whole read; only a missing or null member falls
            // back to the reason.
            if (!contents) return std::unexpected(base::unknown_variant(value.string, contents_words, value.end));
            return {};
          }
        }
      }));
  // With no contents and the reason "after-mismatch", this gives landed_wrongly.
  sidecar.contents = contents.value_or(contents_for_reason(sidecar.reason));
  return sidecar;
}

std::string StoredBackup::id() const { return backup_id_of(path); }

StoreResult<std::filesystem::path> save_backup(const std::filesystem::path& data_folder,
                                               const plist::Value& property_list, const BackupFacts& facts) {
  return write_backup_files(data_folder, BackupShelf::backups, property_list, facts, contents_for_reason(facts.reason));
}

StoreResult<std::filesystem::path> write_backup_files(const std::filesystem::path& data_folder, BackupShelf shelf,
                                                      const plist::Value& property_list, const BackupFacts& facts,
                                                      BackupContents contents) {
  const auto folder = TRY(shelf_folder(data_folder, facts.device.udid, shelf));
  TRY_VOID(create_folders(folder));
  const std::string base = base_name(facts.created_at, facts.reason);
  const auto first = folder / (base + ".plist");
  // The property list goes to a temporary file first, so the final name only ever appears through
  // the link below.
  const auto temporary = TRY(atomic_write(first, plist::write_xml(property_list)));

  // Linking never replaces a name, so two writers in the same second (in
  // this process or another) each get their own number.
  std::optional<std::filesystem::path> linked;
  std::optional<StoreError> failure;
  // Only a taken name leads to another try; any other link error ends the loop. With the base name
  // and "-2" taken, n = 3 links "-3".
  for (std::uint64_t n = 1; !linked && !failure; ++n) {
    auto candidate = n == 1 ? first : folder / (base + "-" + std::to_string(n) + ".plist");
    if (auto r = link_file(temporary, candidate); r) {
      linked = std::move(candidate);
    } else if (r.error() != std::errc::file_exists) {
      failure = StoreError::io(candidate, r.error());
    }
  }
  (void)remove_file(temporary);
  // Checked after the temporary file is removed, so that removal happens whether or not a link
  // succeeded.
  if (failure) return std::unexpected(*failure);

  // Derived from the linked name, not from `first`, so the sidecar carries the same number. A
  // listing made before it is written counts the pair as unreadable.
  auto sidecar_path = *linked;
  sidecar_path.replace_extension(".json");
  Sidecar sidecar{facts, contents};
  TRY_VOID(write_json(sidecar_path, to_json(sidecar)));
  // Comes last so that the sync follows both new names; a failure here is reported although both
  // files are written.
  TRY_VOID(sync_folder(folder));
  return *linked;
}

StoreResult<BackupListing> list_backups(const std::filesystem::path& data_folder, std::string_view udid) {
  const auto folder = TRY(shelf_folder(data_folder, udid, BackupShelf::backups));
  std::error_code error;
  // An injected fault replaces opening the folder and then takes the same path as a real error.
  if (auto fault = injected_fault(StoreStep::list, folder)) error = *fault;
  std::filesystem::directory_iterator it;
  if (!error) it = std::filesystem::directory_iterator(folder, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return BackupListing{};
    return std::unexpected(StoreError::io(folder, error));
  }
  BackupListing listing;

  struct Entry {
    StoredBackup backup;
    std::optional<std::filesystem::file_time_type> modified;
    std::size_t listed = 0;  // place in the listing, the last tie-breaker
  };
  std::vector<Entry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto& path = it->path();
    // Sidecars and names this store would not make are passed over without being counted.
    if (path.extension() != ".plist" || !is_backup_id(backup_id_of(path))) continue;
    // A failed time query does not drop the backup; it only leaves `modified` empty for the sort.
    std::error_code time_error;
    const auto modified = std::filesystem::last_write_time(path, time_error);
    auto backup = read_backup_file(path);
    if (!backup) {
      ++listing.unreadable;
      continue;
    }
    // A pair copied in from another phone's folder would be restored
    // onto the wrong phone.
    if (backup->sidecar.device.udid != udid) {
      ++listing.other_device;
      continue;
    }
    entries.push_back({std::move(*backup), time_error ? std::nullopt : std::optional(modified), entries.size()});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Compared as text, which matches time order because the UTC form has fixed width:
    // "2026-03-01T09:30:00Z" sorts before "2026-03-01T09:29:59Z".
    if (a.backup.sidecar.created_at != b.backup.sidecar.created_at)
      return a.backup.sidecar.created_at > b.backup.sidecar.created_at;
    if (a.modified != b.modified) {
      if (a.modified && b.modified) return *a.modified > *b.modified;
      return a.modified.has_value();  // files without a time go last
    }
    // std::sort is not stable, so listing order must be compared explicitly. Two entries without a
    // time also end up here.
    return a.listed < b.listed;
  });
  listing.backups.reserve(entries.size());
  for (auto& e : entries) listing.backups.push_back(std::move(e.backup));
  return listing;
}

StoreResult<std::vector<StoredBackup>> load_backups(const std::filesystem::path& data_folder, std::string_view udid) {
  BackupListing listing = TRY(list_backups(data_folder, udid));
  return std::move(listing.backups);
}

StoreResult<std::optional<StoredBackup>> newest_readable_backup(const std::filesystem::path& data_folder,
                                                                std::string_view udid) {
  // A failed listing is returned as an error, distinct from the empty optional that means no
  // backup qualifies.
  auto backups = TRY(load_backups(data_folder, udid));
  for (auto& b : backups)
    if (b.sidecar.contents != BackupContents::landed_wrongly) return std::optional<StoredBackup>(std::move(b));
  return std::optional<StoredBackup>();
}

StoreResult<StoredBackup> read_backup(const std::filesystem::path& data_folder, std::string_view udid,
                                      std::string_view id) {
  const auto folder = TRY(shelf_folder(data_folder, udid, BackupShelf::backups));
  // Must precede building the path: with separators and dots refused, an id such as "../x" cannot
  // lead out of the folder.
  if (!is_backup_id(id)) {
    std::string quoted;
    base::append_json_string(quoted, id);
    return std::unexpected(StoreError::format(folder, "there is no backup named " + quoted));
  }
  return read_backup_file(folder / (std::string(id) + ".plist"));
}

std::string backup_id_of(const std::filesystem::path& path) {
  if (!path.has_filename()) return {};
  // Only the last extension is dropped: "a.b.plist" gives "a.b", which is_backup_id then refuses
  // for its dot.
  return base::lossy_utf8(path.stem().native());
}

bool is_backup_id(std::string_view id) {
  // 255 bytes is the usual limit of one file name.
  if (id.empty() || id.size() > 255) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    // Explicit ranges keep the answer independent of the locale and reject every non-ASCII byte.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string backup_reason_text(std::string_view reason, BackupContents contents) {
  // Tested before the reason, so even "before-apply" gets this warning when the contents are
  // landed_wrongly.
  if (contents == BackupContents::landed_wrongly)
    return "what the phone showed after a change went wrong; not a layout you had";
  if (reason == "before-apply") return "the layout before a change";
  if (reason == "before-restore") return "the layout before a restore";
  // Other reasons are shown nearly as written: "demo-sample" reads "demo sample".
  return dashes_to_spaces(reason);
}

std::string dashes_to_spaces(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '-', ' ');
  return out;
}

}  // namespace core
