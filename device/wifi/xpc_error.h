#pragma once
// The device errors of the RemoteXPC service-list exchange over the Wi-Fi
// tunnel. The protocol library knows no DeviceError; this is the one place
// where its service-list failures are read as device errors.

#include <expected>

#include "device-protocol/error.h"
#include "device-protocol/xpc/remote_xpc.h"
#include "device/error.h"

namespace device::wifi {

// device_error_from_library with the RemoteXpc context.
DeviceError map_xpc_io_error(tethrix::DeviceLibraryError error);

// Success stays success; a library error goes through map_xpc_io_error.
std::expected<void, DeviceError> map_xpc_result(tethrix::Result<void> result);

// A failed service-list handshake: a TCP connection the tunnel could not
// open is read as any other I/O error, the two reply shapes are protocol
// errors with their sentences, and the exchange's own failures go through
// map_xpc_io_error.
DeviceError map_xpc_error(tethrix::RsdError error);

}  // namespace device::wifi
