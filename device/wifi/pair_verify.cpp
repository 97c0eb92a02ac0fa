/*
 * Runs the computer's side of the four-message exchange that proves both ends' identities and
 * yields session keys. run_pair_verify drives it: after the handshake it sends a fresh X25519
 * public key, has pair_verify open the phone's answer into a PhoneProof, and checks that proof
 * against the recorded pairing before it signs and sends its own. PhoneProof carries the shared
 * secret and the proof key between these steps, and session keys are derived only once M4 has been
 * read without a rejection. The order matters, because a refusal read before the signature check
 * is unverified and one read after it is not. The remaining functions open the USB service, apply
 * the time limit and sort the failures.
 */
#include "device/wifi/pair_verify.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "base/text.h"
#include "device-protocol/remote_pairing/socket.h"
#include "device/timed_step.h"
#include "device/wifi/ed25519_point.h"

namespace device::wifi {
namespace {

using tethrix::SecretBytes;
constexpr std::size_t derived_key_size = 32;

std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// Folds only A to Z, for example 'A' (65) to 'a' (97), and compares other bytes exactly. Its
// result goes into the text of an identifier failure and does not let a differing identifier
// through.
bool equal_ignoring_ascii_case(std::span<const std::uint8_t> a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    if (lower(a[i]) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// M3: this Mac's identifier and its signature over both session keys,
// sealed under the proof key.
PairingResult<std::vector<std::uint8_t>> build_m3(const PhoneProof& proof, const WifiPairing& pairing,
                                                  std::span<const std::uint8_t> host_ephemeral_public) {
  const auto cannot_seal = [] { return std::unexpected(pairing_protocol("cannot seal the pair-verify reply")); };
  // The signed bytes are this side's session key, its identifier, then the phone's session key,
  // with no separators. A 36-byte identifier between two 32-byte keys gives 100 bytes. The phone's
  // own signature uses the mirrored order, so the two messages must not share a builder without
  // swapping the keys.
  std::vector<std::uint8_t> message = bytes_of(host_ephemeral_public);
  const auto identifier = base::as_bytes(pairing.host_identifier);
  message.insert(message.end(), identifier.begin(), identifier.end());
  message.insert(message.end(), proof.phone_session_key.begin(), proof.phone_session_key.end());
  const auto signature = pairing.private_key.sign(message);
  if (!signature) return cannot_seal();
  SecretBytes inner(
      pairing_message(tethrix::Tlv8Type::Identifier, identifier, tethrix::Tlv8Type::Signature, *signature));
  // The key that opened M2 also seals M3, so the nonce label has to differ: "PV-Msg02" there,
  // "PV-Msg03" here. ChaCha20-Poly1305 loses its protection when a nonce repeats under one key.
  const auto sealed = tethrix::seal_chacha(proof.proof_key.bytes(), "PV-Msg03", inner.bytes());
  if (!sealed) return cannot_seal();
  // The state number stays outside the sealed part, while the identifier and the signature travel
  // only inside it.
  const std::array<std::uint8_t, 1> state{3};
  return pairing_message(tethrix::Tlv8Type::State, state, tethrix::Tlv8Type::EncryptedData, *sealed);
}

}  // namespace

tethrix::Result<SecretBytes> hkdf_sha512(std::string_view salt, std::span<const std::uint8_t> input,
                                         std::string_view info) {
  return tethrix::hkdf_sha512(input, salt, info, derived_key_size);
}

bool verify_signature_over(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                           std::initializer_list<std::span<const std::uint8_t>> pieces) {
  if (!is_ed25519_point(public_key)) return false;
  std::vector<std::uint8_t> message;
  // The pieces are joined without lengths or separators, so their order is part of what is
  // verified.
  for (const auto piece : pieces) message.insert(message.end(), piece.begin(), piece.end());
  return tethrix::verify_ed25519(public_key, message, signature);
}

PairingResult<PhoneProof> pair_verify(tethrix::RemotePairingClient& client, const tethrix::X25519KeyPair& ephemeral,
                                      std::span<const tethrix::Tlv8Item> m2) {
  const tethrix::Tlv8Item* session_item = tethrix::find_tlv8(m2, tethrix::Tlv8Type::PublicKey);
  const std::vector<std::uint8_t>* session_key = session_item ? &session_item->value : nullptr;
  // The length must be checked before the copy into the fixed-size array below, which does no
  // bounds check of its own.
  if (!session_key || session_key->size() != tethrix::x25519_key_size) {
    return std::unexpected(check_failed(PairingCheck::session_key, "it sent no valid session key"));
  }
  const tethrix::Tlv8Item* sealed_item = tethrix::find_tlv8(m2, tethrix::Tlv8Type::EncryptedData);
  const std::vector<std::uint8_t>* sealed = sealed_item ? &sealed_item->value : nullptr;
  if (!sealed) return std::unexpected(check_failed(PairingCheck::proof_present, "it sent no proof of identity"));
  PhoneProof proof;
  std::copy(session_key->begin(), session_key->end(), proof.phone_session_key.begin());
  // A key of the right length can still be refused here; that is reported under the same check as
  // a missing or wrongly sized one.
  auto shared = tethrix::x25519_shared_secret(ephemeral.secret.bytes(), *session_key);
  if (!shared) return std::unexpected(check_failed(PairingCheck::session_key, "it sent an invalid session key"));
  proof.shared_secret = std::move(*shared);
  // The cipher key is derived from the shared secret instead of being the secret itself. Both stay
  // in the proof: this key is used again for M3, and the secret yields the session keys after M4.
  auto proof_key = hkdf_sha512("Pair-Verify-Encrypt-Salt", proof.shared_secret.bytes(), "Pair-Verify-Encrypt-Info");
  if (!proof_key) return std::unexpected(pairing_failure::Library{.error = std::move(proof_key).error()});
  proof.proof_key = std::move(*proof_key);
  // Opening is authenticated, so altered bytes or a different key fail here and no plaintext
  // reaches the TLV decoder. The failure's detail gives the length alone, not the content.
  auto opened = tethrix::open_chacha(proof.proof_key.bytes(), "PV-Msg02", *sealed);
  if (!opened) {
    return std::unexpected(check_failed(PairingCheck::proof_decrypts, "its proof of identity does not decrypt",
                                        fmt::format("proof of {} bytes", sealed->size())));
  }
  const SecretBytes plain(std::move(*opened));
  auto items = tethrix::decode_tlv8_joined(plain.bytes());
  if (!items) {
    return std::unexpected(check_failed(PairingCheck::proof_format, "its proof of identity is malformed",
                                        fmt::format("decrypted proof of {} bytes is not TLV", plain.size())));
  }
  client.add_trail_line("proof [" + tethrix::describe_tlv8(*items) + "]");
  const tethrix::Tlv8Item* identifier_item = tethrix::find_tlv8(*items, tethrix::Tlv8Type::Identifier);
  const std::vector<std::uint8_t>* identifier = identifier_item ? &identifier_item->value : nullptr;
  // An empty identifier is refused like a missing one, which upholds PhoneProof's rule that
  // phone_identifier is non-empty.
  if (!identifier || identifier->empty()) {
    return std::unexpected(check_failed(PairingCheck::proof_format, "its proof names no identifier"));
  }
  const tethrix::Tlv8Item* signature_item = tethrix::find_tlv8(*items, tethrix::Tlv8Type::Signature);
  const std::vector<std::uint8_t>* signature = signature_item ? &signature_item->value : nullptr;
  // As with the session key, the exact size is required because the signature is copied into a
  // fixed array.
  if (!signature || signature->size() != tethrix::ed25519_signature_size) {
    return std::unexpected(check_failed(PairingCheck::proof_format, "its proof carries no signature"));
  }
  // The identifier and the signature are only stored here. Until check_phone_signature has
  // accepted the proof, they are mere claims of whoever answered.
  proof.phone_identifier = *identifier;
  std::copy(signature->begin(), signature->end(), proof.signature.begin());
  return proof;
}

PairingResult<void> check_phone_signature(const PhoneProof& proof, const WifiPairing& pairing,
                                          std::span<const std::uint8_t> host_ephemeral_public) {
  const std::span<const std::uint8_t> recorded = pairing.phone_public_key;
  // Tested first so that a damaged record is reported as such and not as a wrong signature from
  // the phone.
  if (!is_ed25519_point(recorded)) {
    return std::unexpected(check_failed(PairingCheck::recorded_key, "the recorded phone key is not usable"));
  }
  const std::span<const std::uint8_t> peer = proof.phone_session_key;
  const std::span<const std::uint8_t> named = proof.phone_identifier;
  const auto recorded_identifier = base::as_bytes(pairing.phone_identifier);
  // The comparison is byte for byte, and a difference is final. With "AB" sent and "ab" recorded,
  // the detail says "same ignoring case: yes", yet the check fails, even if the signature over the
  // sent identifier verifies.
  if (!std::ranges::equal(named, recorded_identifier)) {
    const bool signed_named = verify_signature_over(recorded, proof.signature, {peer, named, host_ephemeral_public});
    return std::unexpected(check_failed(
        PairingCheck::identifier, "it answered with another identifier than the phone set up",
        fmt::format("identifier of {} bytes, recorded {} bytes, same ignoring case: {}; signature with the recorded "
                    "key over peer+sent identifier+host: {}",
                    named.size(), recorded_identifier.size(),
                    yes_no(equal_ignoring_ascii_case(named, pairing.phone_identifier)), yes_no(signed_named))));
  }
  // The only way to succeed: the recorded key must have signed the phone's session key, its
  // identifier and our session key, in this order. Since both session keys are fresh for the
  // connection, a signature from an earlier exchange does not match.
  if (verify_signature_over(recorded, proof.signature, {peer, named, host_ephemeral_public})) return {};
  // These three further orders are tried for the failure's detail only. A "yes" among them still
  // returns the signature failure.
  const bool host_id_peer = verify_signature_over(recorded, proof.signature, {host_ephemeral_public, named, peer});
  const bool peer_host = verify_signature_over(recorded, proof.signature, {peer, host_ephemeral_public});
  const bool host_peer = verify_signature_over(recorded, proof.signature, {host_ephemeral_public, peer});
  return std::unexpected(
      check_failed(PairingCheck::signature, "its signature does not match the key recorded at setup",
                   fmt::format("signature over peer+id+host: no; host+id+peer: {}; peer+host: {}; host+peer: {}",
                               yes_no(host_id_peer), yes_no(peer_host), yes_no(host_peer))));
}

boost::asio::awaitable<PairingResult<SessionKeys>> run_pair_verify(tethrix::RemotePairingClient& client,
                                                                   const WifiPairing& pairing) {
  // The handshake asks the phone for a pair-verify attempt, so it has to come before M1.
  CO_TRY_VOID(co_await pairing_handshake(client));
  auto ephemeral = tethrix::make_x25519_key_pair();
  if (!ephemeral) co_return std::unexpected(pairing_failure::Library{.error = std::move(ephemeral).error()});
  const std::array<std::uint8_t, 1> m1_state{1};
  std::vector<std::uint8_t> m1 =
      pairing_message(tethrix::Tlv8Type::State, m1_state, tethrix::Tlv8Type::PublicKey, ephemeral->public_key);
  // The true flag starts a new pairing session; M3 is sent with false because it continues this
  // one.
  CO_TRY_VOID(co_await send_pairing_data_event(client, std::move(m1), true));

  // The false flag marks the sender as not yet proven, so a rejection event here becomes
  // RejectedUnverified. M4 is read with true, as the signature has been checked by then.
  CO_TRY(const std::vector<tethrix::Tlv8Item> m2, co_await read_pairing_data_event(client, "M2", false));
  // The error item is looked for before the state and before any key, so a refusal that lacks them
  // is still reported as a refusal. The phone is told that the attempt is over before the failure
  // is returned.
  if (tethrix::find_tlv8(m2, tethrix::Tlv8Type::Error)) {
    co_await abandon_pair_verify(client);
    co_return std::unexpected(PairingFailure(pairing_failure::RejectedUnverified{}));
  }
  // A missing state is let through; only a state that is present and differs, such as 4 in reply
  // to M1, ends the exchange.
  if (const auto state = tethrix::tlv8_state(m2); state && *state != 2) {
    co_return std::unexpected(pairing_protocol("pair-verify answered out of order"));
  }
  CO_TRY(const PhoneProof proof, pair_verify(client, *ephemeral, m2));
  CO_TRY_VOID(check_phone_signature(proof, pairing, ephemeral->public_key));
  // The private half was last needed for the shared secret in pair_verify. It is wiped before the
  // next network wait, and M3 needs only the public half.
  ephemeral->secret.clear();

  CO_TRY(std::vector<std::uint8_t> m3, build_m3(proof, pairing, ephemeral->public_key));
  CO_TRY_VOID(co_await send_pairing_data_event(client, std::move(m3), false));
  CO_TRY(const std::vector<tethrix::Tlv8Item> m4, co_await read_pairing_data_event(client, "M4", true));
  // Unlike the same item in M2, this refusal comes after the phone's signature was accepted, so it
  // counts as the phone's own answer.
  if (tethrix::find_tlv8(m4, tethrix::Tlv8Type::Error)) {
    co_await abandon_pair_verify(client);
    co_return std::unexpected(PairingFailure(pairing_failure::Rejected{}));
  }
  if (const auto state = tethrix::tlv8_state(m4); state && *state != 4) {
    co_return std::unexpected(pairing_protocol("pair-verify answered out of order"));
  }
  // Derived last, so that a refused or failed exchange hands out no session keys.
  auto keys = session_keys_from_secret(proof.shared_secret);
  if (!keys) co_return std::unexpected(pairing_failure::Library{.error = std::move(keys).error()});
  co_return std::move(*keys);
}

boost::asio::awaitable<DeviceResult<SessionKeys>> check_phone_identity(tethrix::RemotePairingClient& client,
                                                                       const WifiPairing& pairing) {
  auto keys = co_await run_pair_verify(client, pairing);
  if (!keys) co_return std::unexpected(pairing_rejection_error(std::move(keys).error()));
  co_return std::move(*keys);
}

boost::asio::awaitable<DeviceResult<tethrix::ByteStreamPtr>> open_pairing_service(usb::UsbSession& session) {
  auto connection = co_await session.start_service("com.apple.dt.remotepairingdeviced.lockdown");
  if (!connection) {
    // Only a refusal is reworded, with the original detail kept at the end; other errors pass
    // through unchanged.
    if (connection.error().kind() == DeviceError::Kind::service_refused) {
      co_return std::unexpected(DeviceError::service_refused(
          "this iPhone or iPad does not offer Wi-Fi pairing over USB (iOS 17 or later is needed): " +
          connection.error().detail()));
    }
    co_return std::unexpected(std::move(connection).error());
  }
  // The stream is moved out of the connection so that it can outlive it; without a stream there is
  // nothing to build a client on.
  tethrix::ByteStreamPtr stream = connection->take_stream();
  if (!stream) co_return std::unexpected(DeviceError::protocol("the pairing service has no connection"));
  co_return stream;
}

std::unique_ptr<tethrix::RemotePairingClient> pairing_client(tethrix::ByteStreamPtr stream, std::string host_label) {
  return std::make_unique<tethrix::RemotePairingClient>(
      std::make_unique<tethrix::RemotePairingSocket>(std::move(stream), "host"), std::move(host_label));
}

namespace {

boost::asio::awaitable<DeviceResult<PairingResult<SessionKeys>>> verify_as_step(tethrix::RemotePairingClient& client,
                                                                                const WifiPairing& pairing) {
  auto result = co_await run_pair_verify(client, pairing);
  // std::in_place makes the exchange's result, even a failed one, the value of the outer result.
  // The outer error thus stays free for the timed step, and the caller can tell a timeout from a
  // rejection.
  co_return DeviceResult<PairingResult<SessionKeys>>(std::in_place, std::move(result));
}

}  // namespace

boost::asio::awaitable<UsbPairingCheck> check_pairing_over_usb(const WifiContext& context, usb::UsbSession& session,
                                                               const WifiPairing& pairing) {
  auto stream = co_await open_pairing_service(session);
  // No client exists yet at this point, so the trail stays an empty string here, not "no pairing
  // message".
  if (!stream) co_return UsbPairingCheck{.result = std::unexpected(UsbPairingFailure(std::move(stream).error()))};
  // The client is owned outside the timed step, which only borrows it, so its trail can still be
  // read after the step has failed or run out of time.
  const auto client = pairing_client(std::move(*stream), context.host_label);
  auto outcome = co_await timed_step(session.clock(), "checking the Wi-Fi pairing", context.timeouts.connect,
                                     verify_as_step(*client, pairing));
  // The protocol error is only a starting value, and each branch below replaces it. The trail is
  // joined before the outcome is examined, so failures carry it too.
  UsbPairingCheck check{.result = std::unexpected(UsbPairingFailure(DeviceError::protocol(""))),
                        .trail = join_pairing_trail(client->trail())};
  // The outer error is a device error such as the time limit, the inner one is the exchange's own
  // failure, and otherwise the session keys are moved out.
  if (!outcome) {
    check.result = std::unexpected(UsbPairingFailure(std::move(outcome).error()));
  } else if (!*outcome) {
    check.result = std::unexpected(UsbPairingFailure(std::move(*outcome).error()));
  } else {
    check.result = std::move(**outcome);
  }
  co_return check;
}

}  // namespace device::wifi
