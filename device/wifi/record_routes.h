#pragma once
// The Wi-Fi routes of the phones with records in the Wi-Fi folder: which
// phones have one, and a warning for each record that can no longer be used.
// Until the Wi-Fi transport exists, no recorded phone is found on the
// network and none is opened over Wi-Fi.

#include <memory>

#include "device/devices.h"
#include "device/wifi/context.h"

namespace device::wifi {

std::shared_ptr<WifiRoutes> make_record_routes(WifiContext context);

}  // namespace device::wifi
