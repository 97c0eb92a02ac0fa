/*
 * Turns a pair-verify shared secret into the secret plus one key for each direction of the stream.
 */
#include "device/wifi/session_keys.h"

namespace device::wifi {

tethrix::Result<SessionKeys> session_keys_from_secret(tethrix::SecretBytes shared_secret) {
  auto stream = tethrix::derive_pairing_stream_keys(shared_secret.bytes());
  if (!stream) return std::unexpected(std::move(stream).error());
  // The secret moves only now, after the derivation has read it.
  return SessionKeys{.shared_secret = std::move(shared_secret),
                     .client_key = std::move(stream->client_to_phone),
                     .server_key = std::move(stream->phone_to_client)};
}

}  // namespace device::wifi
