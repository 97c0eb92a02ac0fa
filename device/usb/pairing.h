#pragma once
// Making a phone on the cable trust this Mac: a new pair record offered to
// the phone while the person answers its "Trust This Computer?" dialog,
// tested with a lockdown session, then saved into usbmuxd, from where every
// later connection reads it. Nothing is saved before the last step, so a
// failed or abandoned attempt leaves usbmuxd's records as they were.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "core/device_access.h"
#include "device/error.h"
#include "device/usb/connector.h"

namespace device::usb {

// The whole attempt, from the first connection on, ends by `wait` after it
// starts (TrustPending); each exchange keeps its own limit inside that. A
// phone that already trusts the Mac succeeds without anything written; only
// NotTrusted leads on to pairing. A Network entry is ServiceRefused before
// any exchange. While the phone reports its dialog open, Pair goes out again
// 1 s after each answer.
boost::asio::awaitable<DeviceResult<void>> pair_over_usb(const UsbConnector& connector, core::Duration wait,
                                                         core::ListedDevice entry);

// A random version-4 UUID, hyphenated 8-4-4-4-12, upper-case hex digits.
DeviceResult<std::string> new_host_id();

}  // namespace device::usb
