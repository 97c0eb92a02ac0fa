#pragma once
// The sans-I/O half of the tunnel's TLS 1.2 handshake with a pre-shared key
// (the plain PSK exchange: no certificates, no extensions, no resumption):
// the fixed ClientHello, the parser of the phone's first flight, the PSK
// premaster secret and the record and message framing the handshake writes.
// Pure codec; no I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device-protocol/error.h"
#include "device-protocol/remote_pairing/crypto.h"
#include "device-protocol/tls_psk/record.h"

namespace tethrix {

inline constexpr std::size_t tls_random_size = 32;

// Handshake message types.
inline constexpr std::uint8_t handshake_client_hello = 1;
inline constexpr std::uint8_t handshake_server_hello = 2;
inline constexpr std::uint8_t handshake_server_hello_done = 14;
inline constexpr std::uint8_t handshake_client_key_exchange = 16;
inline constexpr std::uint8_t handshake_finished = 20;
// A handshake message is its type, a 24-bit big-endian body length, then
// the body.
inline constexpr std::size_t handshake_header_size = 4;

// Appends one record: `type`, 03 03, the payload's 16-bit big-endian length
// and the payload.
void append_tls_record(std::vector<std::uint8_t>& out, std::uint8_t type, std::span<const std::uint8_t> payload);
// One handshake message of `type` around `body`.
std::vector<std::uint8_t> tls_handshake_message(std::uint8_t type, std::span<const std::uint8_t> body);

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
  Result<bool> take(std::uint8_t type, std::span<const std::uint8_t> payload);

  const std::optional<ServerHello>& hello() const { return hello_; }
  std::vector<std::uint8_t>& transcript() { return transcript_; }

private:
  Result<bool> take_messages(std::span<const std::uint8_t> payload);

  std::vector<std::uint8_t> transcript_;
  std::optional<ServerHello> hello_;
};

// The premaster secret of the plain PSK exchange: the key's length as 16-bit
// big-endian, that many zero bytes, the length again, the key.
SecretBytes psk_premaster(std::span<const std::uint8_t> psk);

}  // namespace tethrix
