#pragma once
// The conversion of the protocol library's errors into DeviceError. The
// same library error means different things in different exchanges (a reset
// connection while starting a session is a host the phone does not trust;
// anywhere else the phone went away), so every conversion names the
// exchange that failed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device-protocol/error.h"
#include "device/error.h"

namespace device {

// Which exchange produced a library error. In this order.
enum class ErrorContext : std::uint8_t {
  Usbmuxd,          // any usbmuxd exchange, connecting to a device port included
  PairRecord,       // reading the host's pair record through the provider
  LockdownRequest,  // GetValue, Pair
  StartSession,     // StartSession and the TLS session it starts
  StartService,     // StartService; over Wi-Fi the RSD check-in
  ServiceTls,       // TLS on a started service's connection
  WifiPairing,      // remote pairing and pair-verify
  RemoteXpc,        // the RemoteXPC service list over the tunnel
};

// The kind of a lockdown error text the phone sent, by its name: the text up
// to the first space or "(", compared exactly. Refusals of a service carry
// the whole text. None for a name no rule knows.
std::optional<DeviceError> lockdown_error_kind(std::string_view text);

// The library error's message followed by ": " and the message of each
// cause it carries (the I/O, PEM, TLS, property-list, UTF-8, JSON or
// address error, a base64 error inside remote pairing, an archive error
// inside the installation proxy).
std::string chain_text(const tethrix::DeviceLibraryError& error);

// Never fails: what no rule recognises is Protocol with the chain text, or
// NotTrusted while reading the pair record.
DeviceError device_error_from_library(tethrix::DeviceLibraryError error, ErrorContext context);

}  // namespace device
