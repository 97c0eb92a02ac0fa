#pragma once
// What the SpringBoard and installation-proxy requests need from a session,
// over USB or over the Wi-Fi tunnel: new connections to a named service,
// the one kept SpringBoard connection, a way to drop every kept connection,
// the session's limits and its clock.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/clock.h"
#include "device-protocol/stream.h"
#include "device/error.h"
#include "device/timeouts.h"

namespace device::services {

class ServiceLink {
public:
  virtual ~ServiceLink() = default;

  // A new connection to `service`, TLS when the service asks for it, with
  // the session's own steps ("starting a service", "connecting to a
  // service", and "starting a lockdown session" when needed). The stream is
  // the caller's; nothing of a failed start is kept half-used.
  virtual boost::asio::awaitable<DeviceResult<tethrix::ByteStreamPtr>> open_service(std::string service) = 0;
  // The kept SpringBoard connection, null when there is none. The requests
  // set it after opening one and reset it after a failed exchange.
  virtual tethrix::ByteStreamPtr& springboard() = 0;
  // Drops the kept SpringBoard connection, then the kept lockdown
  // connection.
  virtual void reset_connections() = 0;

  virtual const Timeouts& timeouts() const = 0;
  virtual core::Clock& clock() = 0;
};

}  // namespace device::services
