#pragma once
// Tells a reader when one file name in a folder may have changed, so that it
// can keep what it read of the file until then instead of reading it again
// at every look-up. Never blocks.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/store.h"

namespace core {

class FolderWatch {
public:
  using Id = int;

  struct Changes {
    // Watches whose file was created, replaced, written or removed.
    std::vector<Id> changed;
    // Watches that ended because their folder was removed or moved away; the
    // folder now at that path, if any, needs a new watch.
    std::vector<Id> lost;
    // Notices were dropped: every watch may have changed.
    bool all = false;
  };

  virtual ~FolderWatch() = default;

  // Starts watching the file name in `folder`, which must exist. Adding a
  // folder that is already watched gives its Id again. Io when the system
  // refuses (its watch limit reached): the caller reads the file each time.
  virtual StoreResult<Id> add(const std::filesystem::path& folder) = 0;
  // What happened since the last call. It holds every change that a process
  // finished before this call began, since the system records the notice
  // within the call that makes the change.
  virtual Changes take_changes() = 0;
};

// Watches `name` through the system's file notices; Io when they are
// unavailable (their instance limit reached, or none on this platform).
StoreResult<std::unique_ptr<FolderWatch>> make_folder_watch(std::string name);

}  // namespace core
