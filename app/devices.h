#pragma once
// Phones: discovery, the choice of the phone a request names, and whether a
// write may go to it.

#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/app_error.h"
#include "app/device_request.h"
#include "app/views.h"
#include "core/clock.h"
#include "core/device_access.h"

namespace app {

struct DiscoveredDevices {
  std::vector<core::ListedDevice> devices;  // usb first, each udid once
  std::vector<std::string> warnings;
};
AppTask<DiscoveredDevices> discover_devices(AppContext context);
AppTask<std::vector<core::ListedDevice>> connected_devices(AppContext context);
// The phone chosen already, the named phone, or the only one connected.
AppTask<core::ListedDevice> select_device(AppContext context, DeviceRequest requested);
// select_device, then check_wifi_changes.
AppTask<core::ListedDevice> select_device_for_write(AppContext context, DeviceRequest requested);
// A phone reachable only over Wi-Fi needs changes over Wi-Fi on.
AppResult<void> check_wifi_changes(const AppContext& context, const core::ListedDevice& device);
AppTask<StateView> device_list_view(AppContext context);
// This process writes the phone, or another process's marker is younger
// than the longest write time.
bool write_in_progress(const AppContext& context, const std::string& udid);
// 2 × read limit + 2 × send limit + 2 × read-back deadline + 12 s.
core::Duration longest_write_time(const AppContext& context);

}  // namespace app
