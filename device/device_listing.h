#pragma once
// The phones a listing found, with what it could not list, apart from the
// device list itself so the application's context needs no more of it.

#include <string>
#include <vector>

#include "core/device_access.h"

namespace device {

struct DeviceListing {
  std::vector<core::ListedDevice> entries;
  // Texts for the person about phones that could not be listed.
  std::vector<std::string> warnings;
};

}  // namespace device
