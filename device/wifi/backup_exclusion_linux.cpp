#include "device/wifi/record_files_internal.h"

namespace device::wifi {

// Linux backup tools share no attribute for this.
void exclude_from_backups(const std::filesystem::path&) {}

}  // namespace device::wifi
