/*
 * Turns failures of the service-list exchange into DeviceError values; both library-error paths
 * meet in map_xpc_io_error, so they share one context.
 */
#include "device/wifi/xpc_error.h"

#include <utility>

#include "device/library_error.h"

namespace device::wifi {

DeviceError map_xpc_io_error(tethrix::DeviceLibraryError error) {
  return device_error_from_library(std::move(error), ErrorContext::RemoteXpc);
}

std::expected<void, DeviceError> map_xpc_result(tethrix::Result<void> result) {
  if (!result) return std::unexpected(map_xpc_io_error(std::move(result).error()));
  return {};
}

DeviceError map_xpc_error(tethrix::RsdError error) {
  using Kind = tethrix::RsdError::Kind;
  // The switch has no default; only Kind::library breaks out to the code below.
  switch (error.kind) {
    case Kind::connect: return device_error_from_io(error.io);
    case Kind::not_a_dictionary:
    case Kind::no_services: return DeviceError::protocol(error.text());
    case Kind::library: break;
  }
  // The optional may be empty even for Kind::library, so it is tested before being dereferenced.
  if (!error.library) return DeviceError::protocol("the service list exchange failed");
  return map_xpc_io_error(std::move(*error.library));
}

}  // namespace device::wifi
