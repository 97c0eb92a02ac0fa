// macOS: no notices wired up yet, so readers read the file at every look-up,
// as they would under a full watch limit.
#include "core/folder_watch.h"

namespace core {

StoreResult<std::unique_ptr<FolderWatch>> make_folder_watch(std::string) {
  return std::unexpected(StoreError::io("file notices", std::make_error_code(std::errc::function_not_supported)));
}

}  // namespace core
