#pragma once
// Switching an open connection to a phone to TLS in place.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/connection.h"
#include "device-protocol/error.h"
#include "device-protocol/pairing_file.h"
#include "device-protocol/tls/device_tls_config.h"

namespace tethrix {

// Builds the configuration from `file` (its failures come back unchanged and
// the connection keeps its plain stream), takes the connection's stream
// (none: NoEstablishedConnection) and runs the client handshake with the
// server name "Device". A failed handshake is Socket with the TLS stack's
// error (a rejected certificate or an alert from the phone included) and
// leaves the connection without a stream. On success the connection's stream
// is the TLS session over the old one; the label is unchanged, and closing
// the connection closes both. The caller keeps `connection` alive and to
// itself until completion.
//
// The session allows one read and one write to be outstanding at once.
// Read and write failures inside the session are Tls; failures of the
// stream below come back unchanged.
boost::asio::awaitable<Result<void>> start_tls_session(DeviceConnection& connection, PairingFile file);
// The same with a configuration built (and so checked) beforehand.
boost::asio::awaitable<Result<void>> start_tls_session(DeviceConnection& connection,
                                                       std::shared_ptr<const DeviceTlsConfig> config);

}  // namespace tethrix
