#pragma once
// SessionKeys: what pair-verify with a phone yields. The shared secret is the
// tunnel's pre-shared key; the client key seals what this Mac sends in the
// encrypted stream, the server key opens what the phone sends. All three are
// wiped when they go.

#include <cstddef>

#include "device-protocol/remote_pairing/crypto.h"

namespace device::wifi {

inline constexpr std::size_t session_key_size = 32;

struct SessionKeys {
  tethrix::SecretBytes shared_secret;  // the X25519 result, 32 bytes
  tethrix::SecretBytes client_key;     // HKDF-SHA512 "ClientEncrypt-main", 32 bytes
  tethrix::SecretBytes server_key;     // HKDF-SHA512 "ServerEncrypt-main", 32 bytes
};

// The keys of a shared secret: the secret itself and the two stream keys
// derived from it.
tethrix::Result<SessionKeys> session_keys_from_secret(tethrix::SecretBytes shared_secret);

}  // namespace device::wifi
