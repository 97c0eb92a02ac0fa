#pragma once
// What this process knows of the phones' pending-write markers, for readers
// that ask often and without the phone's lock (whether a write is running).
// The store's own marker changes update it as they happen; changes by other
// processes (another run's write, a person deleting the file) reach it
// through a FolderWatch on each device folder, so a marker is read once when
// it appears or changes rather than at every look-up. A marker left by a
// crashed run is read at the first look-up. Without a watch (unavailable, or
// refused for a folder) every look-up reads the file.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder_watch.h"
#include "core/pending_write.h"

namespace core {

class PendingWriteBoard {
public:
  using MakeWatch = std::function<StoreResult<std::unique_ptr<FolderWatch>>()>;

  // `make_watch` runs at the first look-up, so that a run that never looks
  // up takes no watch; its failure leaves every look-up reading the file.
  explicit PendingWriteBoard(MakeWatch make_watch);

  // The answer read_pending_write would give now. Creates the device folder
  // at the first look-up of a phone, as reading does. An Io failure of the
  // read is not kept: the next look-up reads again.
  StoreResult<std::optional<PendingWrite>> look_up(const std::filesystem::path& data_folder, std::string_view udid);

  // This process has just made the marker `marker` (nullopt: removed it).
  // Only the marker's writer calls this, holding the phone's lock, so the
  // notices waiting now are its own change's: they are taken here and the
  // next look-up answers from memory.
  void record(const std::filesystem::path& data_folder, std::string_view udid, std::optional<PendingWrite> marker);

private:
  struct Entry {
    std::optional<FolderWatch::Id> watch;
    std::optional<StoreResult<std::optional<PendingWrite>>> known;  // only while watched
  };
  void take_changes();

  MakeWatch make_watch_;
  std::mutex mutex_;  // held across a look-up's read: a read is one small file
  bool watch_tried_ = false;
  std::unique_ptr<FolderWatch> watch_;
  std::map<std::string, Entry, std::less<>> entries_;  // by data folder and udid
};

// The process's board, watching through make_folder_watch.
PendingWriteBoard& pending_write_board();

}  // namespace core
