#pragma once
// The primitives of remote pairing on OpenSSL: HKDF-SHA512, ChaCha20-Poly1305
// seals, Ed25519 keys and signatures, and the key derivations that pair
// set-up and pair-verify share. Secrets live in SecretBytes, which wipes its
// memory when it goes and has no printed form.

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "device-protocol/error.h"

struct evp_pkey_st;

namespace tethrix {

class SecretBytes {
public:
  SecretBytes() = default;
  // `size` zero bytes, to be filled in place.
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::span<std::uint8_t> mutable_bytes() { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void clear();

private:
  std::vector<std::uint8_t> bytes_;
};

// Constant-time equality of two buffers of the same length; false when the
// lengths differ.
bool equal_secret(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// HKDF-SHA512 (RFC 5869) with `length` bytes of output. An empty salt is the
// hash length of zero bytes.
Result<SecretBytes> hkdf_sha512(std::span<const std::uint8_t> secret, std::string_view salt, std::string_view info,
                                std::size_t length);

inline constexpr std::size_t chacha_key_size = 32;
inline constexpr std::size_t chacha_tag_size = 16;

// ChaCha20-Poly1305 (RFC 8439) with no associated data under the 12-byte
// nonce of four zero bytes and the eight ASCII bytes of `nonce_label`
// ("PS-Msg05"). The sealed block is the ciphertext, then the tag. Failures
// are ChachaEncryption; a block that does not open says so.
Result<std::vector<std::uint8_t>> seal_chacha(std::span<const std::uint8_t> key, std::string_view nonce_label,
                                              std::span<const std::uint8_t> plaintext);
Result<std::vector<std::uint8_t>> open_chacha(std::span<const std::uint8_t> key, std::string_view nonce_label,
                                              std::span<const std::uint8_t> sealed);

// ChaCha20-Poly1305 with a whole 12-byte nonce; the encrypted stream's
// nonce is its message counter as 64-bit little-endian, then four zero bytes.
using ChachaNonce = std::array<std::uint8_t, 12>;
ChachaNonce counter_nonce(std::uint64_t counter);
Result<std::vector<std::uint8_t>> seal_chacha(std::span<const std::uint8_t> key, const ChachaNonce& nonce,
                                              std::span<const std::uint8_t> plaintext);
Result<std::vector<std::uint8_t>> open_chacha(std::span<const std::uint8_t> key, const ChachaNonce& nonce,
                                              std::span<const std::uint8_t> sealed);

inline constexpr std::size_t ed25519_key_size = 32;
inline constexpr std::size_t ed25519_signature_size = 64;

// An Ed25519 key pair; copies share the key.
class Ed25519KeyPair {
public:
  Ed25519KeyPair() = default;
  // From a 32-byte seed, which the caller wipes.
  static Result<Ed25519KeyPair> from_seed(std::span<const std::uint8_t> seed);

  // Whether 32 bytes can stand as an Ed25519 public key.
  static bool is_valid_public_key(std::span<const std::uint8_t> key);

  bool empty() const { return !key_; }
  const std::array<std::uint8_t, ed25519_key_size>& public_key() const { return public_key_; }
  // The seed, for storing the key; a secret.
  Result<SecretBytes> private_seed() const;
  Result<std::array<std::uint8_t, ed25519_signature_size>> sign(std::span<const std::uint8_t> message) const;

private:
  std::shared_ptr<evp_pkey_st> key_;
  std::array<std::uint8_t, ed25519_key_size> public_key_{};
};

// Whether `signature` is a valid Ed25519 signature of `message` by
// `public_key`; a key that is not a valid point fails.
bool verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

// The keys that seal later messages: host to phone, then phone to host.
struct PairingStreamKeys {
  SecretBytes client_to_phone;
  SecretBytes phone_to_client;
};

// HKDF-SHA512 without salt over `secret` with "ClientEncrypt-main" and
// "ServerEncrypt-main", 32 bytes each.
Result<PairingStreamKeys> derive_pairing_stream_keys(std::span<const std::uint8_t> secret);

// Fills the buffer with random bytes; pair set-up draws through one so that
// tests can fix its randomness.
using RandomSource = std::function<Result<void>(std::span<std::uint8_t>)>;
// The process's cryptographically secure generator.
Result<void> system_random(std::span<std::uint8_t> out);

// X25519 (RFC 7748): an ephemeral key pair and the shared secret with a
// peer's public key. A peer key that gives the all-zero secret (a low-order
// point) fails, as does any key that is not 32 bytes.
inline constexpr std::size_t x25519_key_size = 32;
struct X25519KeyPair {
  SecretBytes secret;
  std::array<std::uint8_t, x25519_key_size> public_key{};
};
Result<X25519KeyPair> x25519_key_pair(SecretBytes secret);
Result<X25519KeyPair> make_x25519_key_pair(const RandomSource& random = system_random);
Result<SecretBytes> x25519_shared_secret(std::span<const std::uint8_t> secret,
                                         std::span<const std::uint8_t> peer_public);

}  // namespace tethrix
