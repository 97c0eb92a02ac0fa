#include "device/wifi/record_files_internal.h"

#include <sys/xattr.h>

#include <string>

#include "plist/codec.h"

namespace device::wifi {

// Time Machine skips a folder whose attribute holds the binary property
// list of the text "com.apple.backupd".
void exclude_from_backups(const std::filesystem::path& folder) {
  const auto value = plist::write_binary(plist::Value(std::string("com.apple.backupd")));
  ::setxattr(folder.c_str(), "com.apple.metadata:com_apple_backup_excludeItem", value.data(), value.size(), 0, 0);
}

}  // namespace device::wifi
