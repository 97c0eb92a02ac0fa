#pragma once
// The client side of the tunnel's TLS 1.2 handshake with a pre-shared key
// over a socket. The ClientHello, the first-flight parser and the key
// schedule's pieces are the protocol library's codec; this file only feeds
// it records and writes what it builds.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "device-protocol/error.h"
#include "device-protocol/remote_pairing/crypto.h"
#include "device-protocol/tls_psk/first_flight.h"
#include "device/wifi/tls_psk/stream.h"

namespace device::wifi {

// Runs the handshake on a connected socket with `psk` (the 32-byte shared
// secret of pair-verify) and gives the established stream, both sequence
// numbers at 1. Failures are the stream's kinds: the connection's own
// errors as Socket, everything the phone sent wrong as tunnel_invalid_data
// with its text. The key material lives only inside the call and the
// stream's key set.
boost::asio::awaitable<tethrix::Result<std::unique_ptr<TlsPskStream>>> tls_psk_handshake(
    boost::asio::ip::tcp::socket socket, tethrix::SecretBytes psk);

}  // namespace device::wifi
