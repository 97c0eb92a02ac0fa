#pragma once
// Opening the Wi-Fi tunnel: TCP to the listener the phone opened for it,
// the TLS-PSK handshake keyed by pair-verify's shared secret, then the
// CDTunnel handshake. The result carries the established stream, over which
// the tunnel's IP packets travel from then on.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "device-protocol/error.h"
#include "device-protocol/remote_pairing/crypto.h"
#include "device/error.h"
#include "device/wifi/tls_psk/stream.h"

namespace device::wifi {

struct Tunnel {
  std::unique_ptr<TlsPskStream> stream;
  std::string client_address;
  std::string server_address;
  std::uint16_t mtu = 0;
  std::uint16_t rsd_port = 0;
};

// The device error of a failed tunnel opening: the connection's own errors
// through device_error_from_io (a lost connection or an early end of the
// stream is Disconnected), the tunnel's invalid data as Io with its text.
DeviceError tunnel_device_error(const tethrix::DeviceLibraryError& error);

// Connects to `address` (the answering phone address with the listener's
// port), runs the handshake with `shared_secret` as the pre-shared key and
// asks for the tunnel's parameters. On failure the connection is closed.
// Runs no timer of its own: the caller's timed step bounds it.
boost::asio::awaitable<std::expected<Tunnel, DeviceError>> open_tunnel(boost::asio::ip::tcp::endpoint address,
                                                                       tethrix::SecretBytes shared_secret);

}  // namespace device::wifi
