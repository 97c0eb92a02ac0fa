#pragma once
// Whether 32 bytes are an Ed25519 public key a signature can be checked
// against: OpenSSL takes any 32 bytes as a raw public key and finds a point
// that does not decompress only when verifying, which cannot tell that
// apart from a wrong signature.

#include <cstdint>
#include <span>

namespace device::wifi {

// The point decompresses: y below p, (y² - 1) / (d·y² + 1) a square mod p,
// and no sign bit on x = 0.
bool is_ed25519_point(std::span<const std::uint8_t> key);

}  // namespace device::wifi
