#pragma once
// UsbConnector: the one way to phones through the Mac's usbmuxd. It knows
// where usbmuxd listens and holds the step limits; it lists the phones on
// the cable, finds one again, and opens a UsbSession with the Mac's pair
// record after checking that lockdown answers for the phone asked for.
//
// Immutable and cheap to copy; every operation opens its own usbmuxd and
// lockdown connections, so any number may run at once. Operations borrow
// the connector: keep it alive until they finish.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "core/device_access.h"
#include "device-protocol/provider.h"
#include "device-protocol/usbmuxd/addr.h"
#include "device-protocol/usbmuxd/devices.h"
#include "device/error.h"
#include "device/timeouts.h"
#include "device/usb/usb_session.h"

namespace device::usb {

// The label every lockdown request of this program carries.
inline constexpr const char* lockdown_label = "plinkora";

class UsbConnector {
public:
  // usbmuxd where USBMUXD_SOCKET_ADDRESS says, the default limits. An
  // address the rule refuses is kept as its reason: every operation then
  // fails with it, the program still starts.
  static UsbConnector from_environment();

  explicit UsbConnector(std::expected<tethrix::UsbmuxdAddr, std::string> address, Timeouts timeouts = {},
                        core::Clock& clock = core::system_clock());

  // The address, or Io "cannot reach usbmuxd: {reason}" for a refused one.
  DeviceResult<tethrix::UsbmuxdAddr> address() const;
  const Timeouts& timeouts() const { return timeouts_; }
  core::Clock& clock() const { return *clock_; }

  // The provider for one usbmuxd record, labelled "plinkora".
  tethrix::UsbmuxdProvider provider_for(const tethrix::UsbmuxdDevice& device) const;

  // Step "listing devices": usbmuxd's records in its order.
  boost::asio::awaitable<DeviceResult<std::vector<tethrix::UsbmuxdDevice>>> usbmuxd_list_devices() const;
  // The records as entries with their usbmuxd routes: unknown connection
  // types dropped, repeats removed, Usb before Network, usbmuxd's order
  // within each.
  boost::asio::awaitable<DeviceResult<std::vector<core::ListedDevice>>> list_usb_devices() const;
  // The first record of that udid under that transport; NoDevice otherwise.
  boost::asio::awaitable<DeviceResult<tethrix::UsbmuxdDevice>> find_usb_device(core::ListedDevice entry) const;
  // The record, the pair record, a lockdown session, and the check that
  // lockdown reports entry.udid as its UniqueDeviceID. The record is the
  // entry's usbmuxd route when it has one, else looked up. When the listed
  // number may no longer be the phone's (usbmuxd knows none by it, or the
  // phone there does not take this phone's pair record or answers for another
  // udid), the phone is looked up once more: opened under its new number,
  // NoDevice when it is gone, the first failure when the number is unchanged.
  boost::asio::awaitable<DeviceResult<std::unique_ptr<UsbSession>>> connect_device(core::ListedDevice entry) const;
  boost::asio::awaitable<DeviceResult<std::unique_ptr<core::Session>>> open_usb_session(
      core::ListedDevice entry) const;

private:
  std::expected<tethrix::UsbmuxdAddr, std::string> address_;
  Timeouts timeouts_;
  core::Clock* clock_;
};

// The records as list_usb_devices gives them (no I/O).
std::vector<core::ListedDevice> listed_usb_devices(const std::vector<tethrix::UsbmuxdDevice>& records);
// Whether a record is that entry's phone under the entry's transport.
bool matches_entry(const tethrix::UsbmuxdDevice& record, const core::ListedDevice& entry);
// Entries in order of first appearance, no two of the same udid and
// transport (the first one's route is kept), sorted stably with Usb before
// Network.
std::vector<core::ListedDevice> unique_by_transport(std::vector<core::ListedDevice> entries);

}  // namespace device::usb
