#pragma once
// Listed phones as failures print them: udid, transport and route, instead
// of the object's bytes.

#include <ostream>
#include <variant>

#include "core/device_access.h"

namespace core {

inline void PrintTo(const ListedDevice& device, std::ostream* os) {
  *os << "{" << device.udid << ", " << to_string(device.transport);
  if (const auto* usbmuxd = std::get_if<UsbmuxdRoute>(&device.route))
    *os << ", usbmuxd #" << usbmuxd->device_id;
  else if (std::holds_alternative<WifiRoute>(device.route))
    *os << ", Wi-Fi browse";
  *os << "}";
}

}  // namespace core
