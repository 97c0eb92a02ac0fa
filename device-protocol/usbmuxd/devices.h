#pragma once
// The phones usbmuxd reports, as read from a ListDevices reply; no I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "device-protocol/error.h"
#include "plist/value.h"

namespace tethrix {

struct UsbmuxdUsb {
  friend bool operator==(const UsbmuxdUsb&, const UsbmuxdUsb&) = default;
};
struct UsbmuxdNetwork {
  boost::asio::ip::address address;
  friend bool operator==(const UsbmuxdNetwork&, const UsbmuxdNetwork&) = default;
};
struct UsbmuxdUnknown {
  std::string text;
  friend bool operator==(const UsbmuxdUnknown&, const UsbmuxdUnknown&) = default;
};
// Usb, Network with the phone's IP address, or Unknown with a text.
using UsbmuxdConnectionType = std::variant<UsbmuxdUsb, UsbmuxdNetwork, UsbmuxdUnknown>;

struct UsbmuxdDevice {
  UsbmuxdConnectionType connection_type;
  std::string udid;
  // The daemon's number for the phone, used in Connect.
  std::uint32_t device_id = 0;
  friend bool operator==(const UsbmuxdDevice&, const UsbmuxdDevice&) = default;
};

// One record of the reply's "DeviceList", as typed: "DeviceID" (0 to
// 4294967295) and "Properties" with "ConnectionType", "SerialNumber" and an
// optional "NetworkAddress"; other keys are ignored.
struct UsbmuxdRecord {
  std::uint32_t device_id = 0;
  std::string connection_type;
  std::optional<plist::Data> network_address;
  std::string serial_number;
};

// The records of a ListDevices reply; a missing required key, a value of the
// wrong type or a DeviceID beyond 32 bits is Plist.
Result<std::vector<UsbmuxdRecord>> read_device_list(const plist::Dictionary& reply);

// The device for one record. "NetworkAddress" holds the phone's raw socket
// address (BSD sockaddr: length byte and family byte, or a Linux family in
// byte 0); records that fail are UnexpectedResponse with the reason.
Result<UsbmuxdDevice> device_from_usbmuxd_record(const UsbmuxdRecord& record);

// read_device_list, then device_from_usbmuxd_record for each, leaving out
// the records that fail and keeping the daemon's order.
Result<std::vector<UsbmuxdDevice>> devices_from_list_reply(const plist::Dictionary& reply);

}  // namespace tethrix
