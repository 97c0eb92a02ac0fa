#pragma once
// The probe of one phone that usbmuxd lists: a raw stage that repeats the
// connection's exchanges one at a time so the first that fails is named,
// the product's own connection and Session reads, then SpringBoard requests
// the product does not make. Read-only: nothing pairs, nothing is written
// to the phone.

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "core/device_access.h"
#include "device/probe/report.h"
#include "device/usb/connector.h"

namespace device::probe {

// The label the raw stage's lockdown requests carry.
inline constexpr const char* probe_label = "plinkora-probe";

// Every step writes one line into `report` and most a file into `folder`.
// The connector and the report are borrowed until the call ends.
boost::asio::awaitable<void> probe_usb_device(const usb::UsbConnector& connector, core::ListedDevice entry,
                                              std::filesystem::path folder, ProbeReport& report);

}  // namespace device::probe
