#pragma once
// The source of phones: the real phones (on the cable and over Wi-Fi) or the
// demo phone. The application context owns the one in use and lends it to
// every engine run.
//
// Shared by every request of the program: its operations may be called from
// many tasks at once, on any worker thread. Like Session's operations they
// never throw and may be cancelled at any suspension; a cancelled `open`
// leaves no session behind.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/device_records.h"
#include "core/session.h"

namespace core {

// Where a listing found a phone, so that opening it takes that route
// without listing again. The device layer fills it in; core only carries it.
struct UsbmuxdRoute {
  // usbmuxd's number for the phone; a phone plugged in again gets a new one.
  std::uint32_t device_id = 0;
  friend bool operator==(const UsbmuxdRoute&, const UsbmuxdRoute&) = default;
};
// Found on the network through its Wi-Fi record.
struct WifiRoute {
  friend bool operator==(const WifiRoute&, const WifiRoute&) = default;
};
// Empty for a phone named but not listed: opening it looks it up first.
using ListedRoute = std::variant<std::monostate, UsbmuxdRoute, WifiRoute>;

// One phone that can be reached now.
struct ListedDevice {
  std::string udid;
  Transport transport = Transport::usb;
  ListedRoute route;
  friend bool operator==(const ListedDevice&, const ListedDevice&) = default;
};

class DeviceAccess {
public:
  virtual ~DeviceAccess() = default;

  virtual boost::asio::awaitable<DeviceResult<std::vector<ListedDevice>>> list() = 0;
  // A session to this phone over its transport, on the route it was listed
  // with, owned by the caller; a phone that cannot be reached there is that
  // failure, the other transport is not tried. It may take long (connecting, TLS, Wi-Fi discovery); callers bound
  // it with their own clock. The session need not check that the phone is
  // the one asked for: the engine asks `info` at once and compares.
  virtual boost::asio::awaitable<DeviceResult<std::unique_ptr<Session>>> open(ListedDevice device) = 0;
};

}  // namespace core
