#include "core/pending_write_board.h"

#include <algorithm>
#include <utility>

#include "base/result.h"
#include "core/pending_write_internal.h"

namespace core {

namespace {

std::string entry_key(const std::filesystem::path& data_folder, std::string_view udid) {
  std::string key = data_folder.native();
  key += '\0';  // no path holds it, so no two folder and udid pairs share a key
  key += udid;
  return key;
}

bool contains(const std::vector<FolderWatch::Id>& ids, FolderWatch::Id id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

PendingWriteBoard::PendingWriteBoard(MakeWatch make_watch) : make_watch_(std::move(make_watch)) {}

void PendingWriteBoard::take_changes() {
  if (!watch_) return;
  const FolderWatch::Changes changes = watch_->take_changes();
  if (!changes.all && changes.changed.empty() && changes.lost.empty()) return;
  // A folder whose watch ended is looked up afresh, as at its first look-up.
  std::erase_if(entries_, [&](const auto& item) {
    const Entry& entry = item.second;
    return entry.watch && contains(changes.lost, *entry.watch);
  });
  for (auto& [key, entry] : entries_) {
    if (entry.watch && (changes.all || contains(changes.changed, *entry.watch))) entry.known.reset();
  }
}

StoreResult<std::optional<PendingWrite>> PendingWriteBoard::look_up(const std::filesystem::path& data_folder,
                                                                    std::string_view udid) {
  std::lock_guard lock(mutex_);
  if (!watch_tried_) {
    watch_tried_ = true;
    if (auto made = make_watch_()) watch_ = std::move(*made);
  }
  take_changes();
  Entry& entry = entries_[entry_key(data_folder, udid)];
  if (entry.known) return *entry.known;

  const auto path = TRY(pending_write_path(data_folder, udid));
  // Watch before reading, so a change made after the read has a notice.
  if (watch_ && !entry.watch) {
    if (auto id = watch_->add(path.parent_path())) entry.watch = *id;
  }
  auto read = pending_write_internal::read_marker_file(path);
  // A damaged file stays damaged until it changes; a failed read may not.
  const bool keep = read || read.error().kind == StoreError::Kind::format;
  if (entry.watch && keep) entry.known = read;
  return read;
}

void PendingWriteBoard::record(const std::filesystem::path& data_folder, std::string_view udid,
                               std::optional<PendingWrite> marker) {
  std::lock_guard lock(mutex_);
  take_changes();
  const auto it = entries_.find(entry_key(data_folder, udid));
  // A phone never looked up is read at its first look-up.
  if (it == entries_.end() || !it->second.watch) return;
  it->second.known = StoreResult<std::optional<PendingWrite>>(std::move(marker));
}

PendingWriteBoard& pending_write_board() {
  static PendingWriteBoard board([] { return make_folder_watch(std::string(pending_write_internal::marker_name)); });
  return board;
}

}  // namespace core
