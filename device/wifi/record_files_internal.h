#pragma once
// The platform step of preparing the Wi-Fi folder.

#include <filesystem>

namespace device::wifi {

// Keeps the folder out of the system's backups where it has such a mark;
// failures are ignored, since the folder holds no secret.
void exclude_from_backups(const std::filesystem::path& folder);

}  // namespace device::wifi
