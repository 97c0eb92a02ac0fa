#pragma once
// The Wi-Fi routes of the phones with records in the Wi-Fi folder: which
// phones have one, a warning for each record that can no longer be used, and
// which of them answer on the network (a browse of 2.5 s, or the address
// table while the last browse for every phone is under 10 s old); opening one
// connects over Wi-Fi, with no fallback to the cable.
//
// When every usable record has addresses saved by its last connection, a
// listing dials them beside the browse: once each phone answers a TCP
// connection there the listing ends without waiting for the browse (which is
// told to stop); when one does not, the browse's answer stands.

#include <memory>

#include "base/blocking.h"
#include "device/devices.h"
#include "device/wifi/connect.h"
#include "device/wifi/context.h"
#include "device/wifi/discovery.h"

namespace device::wifi {

// Browses with the system's DNS-SD client on `blocking`, which must outlive
// the routes and every browse they start.
std::shared_ptr<WifiRoutes> make_record_routes(WifiContext context, base::BlockingExecutor blocking);
std::shared_ptr<WifiRoutes> make_record_routes(WifiContext context, Bonjour bonjour);
// The same dialling and connecting through `env` (tests: simulated phones).
std::shared_ptr<WifiRoutes> make_record_routes(WifiContext context, Bonjour bonjour, WifiConnectEnv env);

}  // namespace device::wifi
