/*
 * Takes a phone's pairing channel from handshake to a finished pair set-up, awaiting one step at a
 * time and ending with the first step's error. The pair-verify exchange in the middle is expected
 * to be refused: the phone's M2 either carries an Error item or supplies the session key from
 * which M3 is built, and M4 must then carry the refusal. Messages are TLV8 item lists,
 * base64-coded inside a property-list dictionary. Nothing derived during pair-verify is handed on;
 * set-up gets just the client, the identity and the settings.
 */
#include "device-protocol/remote_pairing/connect.h"

#include <openssl/crypto.h>

#include "base/text.h"
#include "device-protocol/remote_pairing/tlv8.h"

namespace tethrix {
namespace {

// Has to equal chacha_key_size, because the derived key goes straight to seal_chacha, which
// rejects a key of another length.
constexpr std::size_t derived_key_size = 32;

// The items travel as base64 text rather than property-list data, the same form that
// read_verify_reply decodes. M1 passes true for start_new_session and M3 passes false, since it
// continues the exchange M1 began.
plist::Dictionary verify_data(std::span<const Tlv8Item> items, bool start_new_session) {
  plist::Dictionary dict;
  dict.set("data", plist::Value(base::base64_encode(encode_tlv8(items))));
  dict.set("kind", plist::Value(std::string("verifyManualPairing")));
  dict.set("startNewSession", plist::Value(start_new_session));
  return dict;
}

// The items of a pair-verify reply; an Error item means the phone refused.
boost::asio::awaitable<Result<std::vector<Tlv8Item>>> read_verify_reply(RemotePairingClient& client) {
  CO_TRY(const plist::Value data, co_await read_pairing_data(client));
  const auto bytes = decode_base64_value(data);
  // An Error item is not looked for here; attempt_pair_verify does that, because a refusal is its
  // expected result and not a failure to read.
  if (!bytes) co_return std::unexpected(DeviceLibraryError::unexpected_response("pair-verify data is not base64"));
  co_return decode_tlv8(*bytes);
}

// M3 for the phone's M2: this identity's signature over both ephemeral keys,
// sealed under the key from the shared secret.
Result<std::vector<Tlv8Item>> build_verify_m3(const PairingIdentity& identity, const X25519KeyPair& ours,
                                              std::span<const Tlv8Item> m2) {
  const Tlv8Item* peer = find_tlv8(m2, Tlv8Type::PublicKey);
  // Checked here so that a missing or wrongly sized key is reported as a bad reply;
  // x25519_shared_secret would call it an internal error.
  if (!peer || peer->value.size() != x25519_key_size) {
    return std::unexpected(DeviceLibraryError::unexpected_response("pair-verify reply without a session key"));
  }
  const SecretBytes shared = TRY(x25519_shared_secret(ours.secret.bytes(), peer->value));
  const SecretBytes key =
      TRY(hkdf_sha512(shared.bytes(), "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info", derived_key_size));
  // The order is part of what is signed: our ephemeral key, the identifier, then the phone's
  // ephemeral key. A 36-byte identifier gives 32 + 36 + 32 = 100 bytes. Swapping parts makes a
  // signature that does not match the message a verifier rebuilds.
  std::vector<std::uint8_t> message(ours.public_key.begin(), ours.public_key.end());
  message.insert(message.end(), identity.identifier.begin(), identity.identifier.end());
  message.insert(message.end(), peer->value.begin(), peer->value.end());
  const auto signature = TRY(identity.key_pair.sign(message));
  std::vector<Tlv8Item> inner;
  // A TLV8 length is one byte, so 255 is the longest value a single item can carry. The signature
  // is 64 bytes and needs no splitting.
  append_tlv8_split(inner, Tlv8Type::Identifier, base::as_bytes(identity.identifier), 255);
  inner.emplace_back(Tlv8Type::Signature, std::vector<std::uint8_t>(signature.begin(), signature.end()));
  std::vector<std::uint8_t> plain = encode_tlv8(inner);
  auto sealed = seal_chacha(key.bytes(), "PV-Msg03", plain);
  // Wiped before the result is looked at, so the clear identifier and signature go on success and
  // on failure alike.
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!sealed) return std::unexpected(std::move(sealed).error());
  std::vector<Tlv8Item> m3;
  m3.emplace_back(Tlv8Type::State, std::vector<std::uint8_t>{3});
  append_tlv8_split(m3, Tlv8Type::EncryptedData, *sealed, 255);
  return m3;
}

// Whether the phone refused the identity; an acceptance is an error.
boost::asio::awaitable<Result<void>> attempt_pair_verify(RemotePairingClient& client,
                                                         const PairingIdentity& identity) {
  CO_TRY(const X25519KeyPair ours, make_x25519_key_pair());
  std::vector<Tlv8Item> m1;
  m1.emplace_back(Tlv8Type::State, std::vector<std::uint8_t>{1});
  m1.emplace_back(Tlv8Type::PublicKey, std::vector<std::uint8_t>(ours.public_key.begin(), ours.public_key.end()));
  plist::Dictionary m1_data = verify_data(m1, true);
  CO_TRY_VOID(co_await send_pairing_data(client, std::move(m1_data)));
  CO_TRY(const std::vector<Tlv8Item> m2, co_await read_verify_reply(client));
  // Success means "refused" to the caller. Stopping at M2 also means that no M3 is built, so the
  // identifier and signature are not sent.
  if (find_tlv8(m2, Tlv8Type::Error)) co_return Result<void>{};
  CO_TRY(const std::vector<Tlv8Item> m3, build_verify_m3(identity, ours, m2));
  plist::Dictionary m3_data = verify_data(m3, false);
  CO_TRY_VOID(co_await send_pairing_data(client, std::move(m3_data)));
  CO_TRY(const std::vector<Tlv8Item> m4, co_await read_verify_reply(client));
  if (find_tlv8(m4, Tlv8Type::Error)) co_return Result<void>{};
  co_return std::unexpected(
      DeviceLibraryError::unexpected_response("the phone accepted pair-verify for an identity it was never given"));
}

}  // namespace

boost::asio::awaitable<Result<PhoneIdentityOutcome>> connect_remote_pairing(RemotePairingClient& client,
                                                                            PairingIdentity& identity,
                                                                            PairSetupSettings settings) {
  CO_TRY_VOID(co_await handshake(client));
  CO_TRY_VOID(co_await attempt_pair_verify(client, identity));
  // Reached only after a refusal, since an acceptance or a transport error has already returned
  // above.
  CO_TRY_VOID(co_await send_pair_verify_failed(client));
  co_return co_await pair_setup(client, identity, std::move(settings));
}

}  // namespace tethrix
