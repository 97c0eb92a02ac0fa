#pragma once
// The record protection of the Wi-Fi tunnel's TLS 1.2 pre-shared-key
// session: the two cipher suites we offer, the TLS 1.2 PRF, and sealing and
// opening of one record (MAC-then-encrypt, AES-CBC with an explicit IV).
// Pure functions over OpenSSL's EVP primitives; no sockets.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "device-protocol/error.h"
#include "device-protocol/remote_pairing/crypto.h"

namespace tethrix {

enum class TunnelSuite : std::uint16_t {
  psk_aes256_cbc_sha384 = 0x00AF,  // PRF and MAC HMAC-SHA384, AES-256
  psk_aes128_cbc_sha = 0x008C,     // PRF HMAC-SHA256, MAC HMAC-SHA1, AES-128
};

struct SuiteSizes {
  std::size_t mac_length;   // also the MAC key length
  std::size_t key_length;   // the AES key length
  std::size_t key_block;    // 2 MAC keys + 2 AES keys
};
SuiteSizes suite_sizes(TunnelSuite suite);

// Record content types.
inline constexpr std::uint8_t record_change_cipher_spec = 20;
inline constexpr std::uint8_t record_alert = 21;
inline constexpr std::uint8_t record_handshake = 22;
inline constexpr std::uint8_t record_application_data = 23;

// A record is its 5-byte header (type, 0x03 0x03, 16-bit big-endian length)
// and then that many bytes.
inline constexpr std::size_t record_header_size = 5;
// The most plaintext one record carries.
inline constexpr std::size_t max_record_plaintext = 16384;
inline constexpr std::size_t cbc_block = 16;

// The four keys cut from the key block, and the suite they are for. The
// keys are wiped when the set goes.
struct TunnelKeys {
  TunnelSuite suite = TunnelSuite::psk_aes128_cbc_sha;
  SecretBytes client_mac;
  SecretBytes server_mac;
  SecretBytes client_key;
  SecretBytes server_key;
};

// Cuts `key_block` (suite_sizes(suite).key_block bytes) into the key set:
// client MAC key, server MAC key, client key, server key, in that order.
TunnelKeys cut_key_block(TunnelSuite suite, std::span<const std::uint8_t> key_block);

// P_hash of RFC 5246 over `label` followed by `seed`, with HMAC-SHA384 for
// 0x00AF and HMAC-SHA256 for 0x008C; `length` bytes. Fails only when
// OpenSSL does.
Result<SecretBytes> tls_prf(std::span<const std::uint8_t> secret, std::string_view label,
                                              std::span<const std::uint8_t> seed, std::size_t length,
                                              TunnelSuite suite);

// The suite's handshake hash (SHA-384 or SHA-256) of `bytes`.
Result<std::vector<std::uint8_t>> transcript_hash(TunnelSuite suite, std::span<const std::uint8_t> bytes);

// The invalid-data failures of the tunnel, one text each. They travel as the
// library's TLS error so that they pass through any byte stream unchanged.
DeviceLibraryError tunnel_invalid_data(std::string text);

// Seals `content` (at most 16,384 bytes) as this Mac sends it: random IV,
// then AES-CBC over content, HMAC and padding. The result is the record's
// fragment, without the 5-byte header.
Result<std::vector<std::uint8_t>> encrypt_tunnel_record(const TunnelKeys& keys, std::uint64_t sequence,
                                                                 std::uint8_t type,
                                                                 std::span<const std::uint8_t> content);
// The same, appending the fragment to `out` (the stream's pending record).
Result<void> encrypt_tunnel_record_into(const TunnelKeys& keys, std::uint64_t sequence, std::uint8_t type,
                                                 std::span<const std::uint8_t> content, std::vector<std::uint8_t>& out);

// Opens a fragment the phone sent. Padding, padding bytes and MAC are all
// worked out before the one verdict, so a bad record tells the sender
// nothing about which check failed: "a tunnel record failed its integrity
// check". A fragment shorter than 32 bytes or not a multiple of 16 is "a
// tunnel record has an invalid length".
Result<std::vector<std::uint8_t>> decrypt_tunnel_record(const TunnelKeys& keys, std::uint64_t sequence,
                                                                 std::uint8_t type,
                                                                 std::span<const std::uint8_t> fragment);

}  // namespace tethrix
