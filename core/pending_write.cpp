/*
 * Keeps the marker of an unfinished write on disk as one JSON file per phone. Each store function
 * first turns the udid into the marker's path. Those that change the file finish their disk work
 * before they tell the process-wide board, so an early error return leaves the board as it was.
 * Reading goes to the file and past the board, which itself reads through read_marker_file.
 */
#include "core/pending_write.h"

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "base/result.h"
#include "core/pending_write_board.h"
#include "core/pending_write_internal.h"
#include "core/store_internal.h"

namespace core {

using namespace store_internal;

namespace pending_write_internal {

// No file is a success holding an empty optional, while a marker that cannot be decoded is a
// format error. The board depends on this split: it keeps a format error until the file changes
// but forgets other failures.
StoreResult<std::optional<PendingWrite>> read_marker_file(const std::filesystem::path& path) {
  const auto text = TRY(read_whole_file(path));
  if (!text) return std::optional<PendingWrite>();
  const auto node = TRY(parse_store_json(path, *text));
  auto marker = read_pending_write_json(node);
  if (!marker) return std::unexpected(format_error(path, marker.error(), *text));
  return std::optional<PendingWrite>(std::move(*marker));
}

}  // namespace pending_write_internal

nlohmann::ordered_json to_json(const PendingWrite& marker) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["udid"] = marker.udid;
  out["started_at"] = marker.started_at;
  out["kind"] = marker.kind;
  out["backup"] = marker.backup;
  out["before"] = marker.before;
  out["target"] = marker.target;
  return out;
}

base::JsonResult<PendingWrite> read_pending_write_json(const base::JsonNode& node) {
  static constexpr base::JsonField fields[] = {
      {"udid"}, {"started_at"}, {"kind"}, {"backup"}, {"before"}, {"target"},
  };
  PendingWrite marker;
  // Parallel to fields: the callback gets an index, so index 3, "backup", fills slots[3],
  // marker.backup. A new member needs the same position in both arrays.
  std::string* slots[] = {&marker.udid,   &marker.started_at, &marker.kind,
                          &marker.backup, &marker.before,     &marker.target};
  TRY_VOID(base::read_json_fields(node, "struct PendingWrite", fields, base::UnknownFields::skip,
                                  [&](std::size_t field, const base::JsonNode& value) -> base::JsonResult<void> {
                                    *slots[field] = TRY(base::read_json_string(value));
                                    return {};
                                  }));
  return marker;
}

StoreResult<std::filesystem::path> pending_write_path(const std::filesystem::path& data_folder, std::string_view udid) {
  return TRY(device_folder(data_folder, udid)) / pending_write_internal::marker_name;
}

StoreResult<void> create_pending_write(const std::filesystem::path& data_folder, const PendingWrite& marker) {
  const auto path = TRY(pending_write_path(data_folder, marker.udid));
  const auto temporary = TRY(atomic_write(path, base::pretty_json(to_json(marker))));
  // A hard link fails with file_exists when the name is taken, where a rename would replace the
  // marker. The temporary name is removed before the result is looked at, so that happens on both
  // outcomes; a linked marker lives on under its own name.
  const auto linked = link_file(temporary, path);
  (void)remove_file(temporary);
  if (!linked) {
    if (linked.error() == std::errc::file_exists) return std::unexpected(StoreError::pending_exists());
    return std::unexpected(StoreError::io(path, linked.error()));
  }
  // Makes the new directory entry last through a crash, so that a restarted run still finds the
  // marker.
  TRY_VOID(sync_folder(path.parent_path()));
  pending_write_board().record(data_folder, marker.udid, marker);
  return {};
}

StoreResult<void> write_pending_write(const std::filesystem::path& data_folder, const PendingWrite& marker) {
  const auto path = TRY(pending_write_path(data_folder, marker.udid));
  TRY_VOID(write_json(path, to_json(marker)));
  pending_write_board().record(data_folder, marker.udid, marker);
  return {};
}

StoreResult<std::optional<PendingWrite>> read_pending_write(const std::filesystem::path& data_folder,
                                                            std::string_view udid) {
  return pending_write_internal::read_marker_file(TRY(pending_write_path(data_folder, udid)));
}

StoreResult<void> remove_pending_write(const std::filesystem::path& data_folder, std::string_view udid) {
  const auto path = TRY(pending_write_path(data_folder, udid));
  if (auto r = remove_file(path); !r) return std::unexpected(StoreError::io(path, r.error()));
  TRY_VOID(sync_folder(path.parent_path()));
  // nullopt is a known absence, unlike an unset entry, so the next look-up of a watched phone
  // needs no read.
  pending_write_board().record(data_folder, udid, std::nullopt);
  return {};
}

}  // namespace core
