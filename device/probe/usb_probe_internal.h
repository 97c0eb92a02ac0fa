#pragma once
// Shared by the stages of the USB probe.

#include <filesystem>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/device_access.h"
#include "device/probe/report.h"
#include "device/usb/connector.h"
#include "plist/value.h"

namespace device::probe::usb_detail {

struct UsbProbe {
  const usb::UsbConnector* connector;
  core::ListedDevice entry;
  std::filesystem::path folder;
  ProbeReport* report;
  // The decoded reply of the icon-state variant "2".
  std::optional<plist::Value> reference_icon_state;
};

// Steps 1 to 8: usbmuxd, the lockdown file, lockdown before and after the
// session, the service starts.
boost::asio::awaitable<void> run_raw_stage(UsbProbe& probe);
// The icon-state variants, each on a connection of its own.
boost::asio::awaitable<void> run_icon_state_variants(UsbProbe& probe);
// The wallpaper requests, each on a connection of its own.
boost::asio::awaitable<void> run_wallpaper_requests(UsbProbe& probe);

}  // namespace device::probe::usb_detail
