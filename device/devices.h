#pragma once
// Devices: the real phones behind core's DeviceAccess. Phones on the cable
// come from usbmuxd; phones set up for Wi-Fi come from the Wi-Fi routes. A
// listing browses the network only when a recorded phone is off the cable.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/device_access.h"
#include "device/device_listing.h"
#include "device/error.h"
#include "device/usb/connector.h"

namespace device {

// The phones set up for Wi-Fi. Without a record for a phone, a Network
// entry is opened through usbmuxd.
class WifiRoutes {
public:
  virtual ~WifiRoutes() = default;
  // The udids with a Wi-Fi record.
  virtual std::vector<std::string> recorded() const = 0;
  virtual bool has_record(const std::string& udid) const = 0;
  // A text for the person about each record that can no longer be used.
  virtual std::vector<std::string> record_warnings() = 0;
  // The recorded phones found on the network, sorted.
  virtual boost::asio::awaitable<DeviceResult<std::vector<std::string>>> find_on_network() = 0;
  virtual boost::asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> open(std::string udid) = 0;
};

// No phone is set up for Wi-Fi.
std::shared_ptr<WifiRoutes> no_wifi_routes();

class Devices final : public core::DeviceAccess {
public:
  explicit Devices(usb::UsbConnector usb, std::shared_ptr<WifiRoutes> wifi = no_wifi_routes());

  const usb::UsbConnector& usb() const { return usb_; }

  // usbmuxd's phones, then the recorded phones found on the network, with the
  // warnings about unusable records. A failed USB listing is the result only
  // when nothing was found there.
  boost::asio::awaitable<DeviceResult<DeviceListing>> list_with_warnings();
  // pair_over_usb on this connector.
  boost::asio::awaitable<DeviceResult<void>> pair(core::ListedDevice entry, core::Duration wait);

  // DeviceAccess: the warnings are dropped.
  boost::asio::awaitable<DeviceResult<std::vector<core::ListedDevice>>> list() override;
  // On the entry's listed route: usbmuxd, or Wi-Fi for a phone the browse
  // found. An entry without one (named, not listed): Usb over usbmuxd;
  // Network over Wi-Fi when the phone has a record and usbmuxd does not reach
  // it itself, else over usbmuxd. A Usb entry that usbmuxd no longer lists is
  // NoDevice, whatever records there are.
  boost::asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> open(core::ListedDevice entry) override;

private:
  usb::UsbConnector usb_;
  std::shared_ptr<WifiRoutes> wifi_;
};

// Entries of `first`, then of `second`, no two equal, Usb before Network,
// in order of first appearance within each.
std::vector<core::ListedDevice> merge_device_lists(std::vector<core::ListedDevice> first,
                                                   std::vector<core::ListedDevice> second);

}  // namespace device
