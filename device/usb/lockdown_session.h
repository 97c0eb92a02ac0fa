#pragma once
// Reaching a phone's lockdown through usbmuxd with the Mac's pair record,
// as the connector opens a session and a session opens lockdown again.

#include <boost/asio/awaitable.hpp>

#include "device-protocol/lockdown/client.h"
#include "device-protocol/pairing_file.h"
#include "device-protocol/provider.h"
#include "device/error.h"

namespace device::usb {

// The Mac's pair record for the phone, from usbmuxd. Failures read mostly as
// NotTrusted. The operation does not borrow the provider.
boost::asio::awaitable<DeviceResult<tethrix::PairingFile>> read_pair_record(const tethrix::UsbmuxdProvider& provider);

// Lockdown through usbmuxd (usbmuxd failures as such), then StartSession
// and TLS with `record` (a broken connection or refused TLS is NotTrusted).
// The provider is copied; nothing opened survives a failure.
boost::asio::awaitable<DeviceResult<tethrix::LockdownClient>> open_lockdown_session(
    tethrix::UsbmuxdProvider provider, tethrix::PairingFile record);

}  // namespace device::usb
