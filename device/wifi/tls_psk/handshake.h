#pragma once
// The client side of the tunnel's TLS 1.2 handshake with a pre-shared key
// (the plain PSK exchange: no certificates, no extensions, no resumption).
// The ClientHello is fixed byte for byte; the phone's first flight is read
// by a parser of its own that the socket code only feeds.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "device-protocol/error.h"
#include "device-protocol/remote_pairing/crypto.h"
#include "device/wifi/tls_psk/record.h"
#include "device/wifi/tls_psk/stream.h"

namespace device::wifi {

inline constexpr std::size_t tls_random_size = 32;

// The ClientHello as one 52-byte handshake record: record header
// 16 03 03 00 2F, handshake header 01 00 00 2B, then 03 03, the random, an
// empty session id, the suites 0x00AF and 0x008C, and the null compression
// method. No extensions block.
std::vector<std::uint8_t> client_hello_record(std::span<const std::uint8_t, tls_random_size> client_random);

struct ServerHello {
  std::array<std::uint8_t, tls_random_size> server_random{};
  TunnelSuite suite = TunnelSuite::psk_aes128_cbc_sha;
};

// Reads the phone's first flight one record at a time, up to
// ServerHelloDone, and keeps the handshake transcript. Handshake messages do
// not continue across records: one running past its record's end ends the
// reading of that record. Messages other than ServerHello and
// ServerHelloDone (a ServerKeyExchange with an identity hint) count only
// for the transcript.
class FirstFlightReader {
public:
  // `client_hello` is the ClientHello message (without record header), the
  // start of the transcript.
  explicit FirstFlightReader(std::span<const std::uint8_t> client_hello);

  // One whole record: its type and payload. True once ServerHelloDone has
  // been read; the caller sends no further records after that.
  tethrix::Result<bool> take(std::uint8_t type, std::span<const std::uint8_t> payload);

  const std::optional<ServerHello>& hello() const { return hello_; }
  std::vector<std::uint8_t>& transcript() { return transcript_; }

private:
  tethrix::Result<bool> take_messages(std::span<const std::uint8_t> payload);

  std::vector<std::uint8_t> transcript_;
  std::optional<ServerHello> hello_;
};

// The premaster secret of the plain PSK exchange: the key's length as 16-bit
// big-endian, that many zero bytes, the length again, the key.
tethrix::SecretBytes psk_premaster(std::span<const std::uint8_t> psk);

// Runs the handshake on a connected socket with `psk` (the 32-byte shared
// secret of pair-verify) and gives the established stream, both sequence
// numbers at 1. Failures are the stream's kinds: the connection's own
// errors as Socket, everything the phone sent wrong as tunnel_invalid_data
// with its text. The key material lives only inside the call and the
// stream's key set.
boost::asio::awaitable<tethrix::Result<std::unique_ptr<TlsPskStream>>> tls_psk_handshake(
    boost::asio::ip::tcp::socket socket, tethrix::SecretBytes psk);

}  // namespace device::wifi
