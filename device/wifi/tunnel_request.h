#pragma once
// The tunnel request: after pair-verify, on the same connection, this Mac
// asks the phone for a TCP listener and hands it the tunnel's pre-shared key,
// both ways sealed in the encrypted stream with the session keys.

#include <cstdint>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/remote_pairing/client.h"
#include "device/error.h"
#include "device/wifi/pairing_events.h"
#include "device/wifi/session_keys.h"

namespace device::wifi {

// The request's plain text around the base64 shared secret. It holds the
// key: a buffer that wipes itself.
tethrix::SecretBytes tunnel_request_text(std::span<const std::uint8_t> shared_secret);

// The listener port in an opened reply: "/response/_1/createListener/port",
// an unsigned integer from 1 to 65535.
PairingResult<std::uint16_t> tunnel_port_from_reply(std::span<const std::uint8_t> opened);

// Sends the request with the connection's counter and sequence number and
// gives the phone's listener port; the counter rises once the reply has
// opened.
boost::asio::awaitable<PairingResult<std::uint16_t>> send_tunnel_request(tethrix::RemotePairingClient& client,
                                                                         const SessionKeys& keys);
// The same with failures as device errors.
boost::asio::awaitable<DeviceResult<std::uint16_t>> request_tunnel(tethrix::RemotePairingClient& client,
                                                                   const SessionKeys& keys);

}  // namespace device::wifi
