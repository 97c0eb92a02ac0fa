#pragma once
// The host's side of SRP-6a as pair set-up runs it: SHA-512, the 3072-bit
// group with g = 5, and the exact paddings the phone expects (k and the host
// proof hash padded numbers; u and the phone's proof hash unpadded A and B).

#include <cstdint>
#include <span>
#include <string_view>

#include "device-protocol/error.h"
#include "device-protocol/remote_pairing/crypto.h"

namespace tethrix {

inline constexpr std::size_t srp_group_bytes = 384;
inline constexpr std::size_t srp_private_bytes = 32;

struct SrpClientSession {
  std::vector<std::uint8_t> public_a;  // A, unpadded
  std::vector<std::uint8_t> proof;     // M1, 64 bytes
  SecretBytes expected_phone_proof;    // M2 = H(A | M1 | K)
  SecretBytes session_key;             // K = H(S), 64 bytes
};

// Computes A, K and both proofs from the private number `a` (read big-endian),
// the phone's salt and B, and the user name and password. SrpAuthFailed when
// B mod N or u is zero, either of which would let the phone fix the key.
Result<SrpClientSession> srp_client_session(std::span<const std::uint8_t> private_a, std::span<const std::uint8_t> salt,
                                            std::span<const std::uint8_t> public_b, std::string_view user,
                                            std::string_view password);

}  // namespace tethrix
